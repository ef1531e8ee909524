#include "engine/Model.h"

TModel::TModel(const std::int32_t Params[2]) : OrderCount(Params[1] + 1), Hash(Params[0])
{
    for (int i = 0; i < OrderCount; ++i) {
        Weight[i] = (i + 1) * (i + 1);
        // Slot 0 of order 0 is never a later context (PartialByte is never 0), so the
        // first bit of a job may be counted there for every order.
        Current[i] = &Order0[0];
    }
}
