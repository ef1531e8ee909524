#include "window/JobMeter.h"

#include <algorithm>
#include <utility>

namespace vorkal {

void TJobMeter::Begin(std::int64_t NowMs, std::int64_t Size)
{
    *this = TJobMeter();
    Total = std::max<std::int64_t>(Size, 1);
    StartMs = LastTickMs = NowMs;
}

std::int64_t TJobMeter::JobMs(std::int64_t NowMs) const
{
    return StartMs < 0 ? 0 : std::max<std::int64_t>(NowMs - StartMs - HeldMs, 0);
}

double TJobMeter::Fraction() const { return std::clamp(double(Done) / double(Total), 0.0, 1.0); }

TJobMeter::TTick TJobMeter::Tick(std::int64_t NowMs, std::int64_t Bytes)
{
    TTick Result;
    const std::int64_t Now = JobMs(NowMs);
    // Per second over the time since the last tick: after the timer rested the bytes of the
    // pause are not shown as one second's.
    const std::int64_t Ms = std::max<std::int64_t>(NowMs - LastTickMs, TickMs);
    LastTickMs = NowMs;
    Result.PerSecond = Bytes * 1000 / Ms;
    Done += Bytes;
    if (!Seen && Result.PerSecond < PreparedBytesPerSecond)
        return Result;
    if (!std::exchange(Seen, true)) {
        // Part of this second went to the model: the speed counts from here on.
        SpeedFromMs = Now;
        SpeedFromBytes = Done;
        Result.Phase = TPhase::Began;
        return Result;
    }
    Result.Phase = TPhase::Coding;
    // The time left from the mean speed since the coding began.
    const std::int64_t CodingMs = Now - SpeedFromMs, Coded = Done - SpeedFromBytes;
    if (CodingMs >= SteadyMs && Coded > 0)
        Result.LeftMs = std::int64_t(double(Total - Done) * double(CodingMs) / double(Coded));
    return Result;
}

} // namespace vorkal
