#pragma once
// The in-process harness shared by the CLI tests: RunCli over an argument list, with its
// output, its messages and its exit status captured, in a fresh folder per test.
#include "cli/Cli.h"
#include "tests/support/Files.h"
#include "tests/support/MemStream.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vorkal {

inline const std::string Corpus = VORKAL_CORPUS_DIR;

struct TRun {
    int Status;
    std::string Out, Err;
};

class Cli : public TTempFolderTest {
protected:
    void SetUp() override
    {
        TTempFolderTest::SetUp();
        // The settings in force come from here; the tool must never write it.
#ifdef _WIN32
        _putenv_s("APPDATA", (Folder + "/config").c_str());
#else
        setenv("XDG_CONFIG_HOME", (Folder + "/config").c_str(), 1);
#endif
    }

    TRun Run(std::vector<std::string> Args)
    {
        Args.insert(Args.begin(), "vorkal-cli");
        std::vector<const char*> Argv;
        for (const std::string& A : Args)
            Argv.push_back(A.c_str());
        TMemWriter Out, Err;
        const int Status = RunCli(int(Argv.size()), Argv.data(), TCliIo{Out.Handle(), Err.Handle(), false});
        const TBytes OutBytes = Out.Take(), ErrBytes = Err.Take();
        return TRun{Status, std::string(OutBytes.begin(), OutBytes.end()),
                    std::string(ErrBytes.begin(), ErrBytes.end())};
    }

    std::string Path(const std::string& Name) const { return Folder + "/" + Name; }

    // A file of the test folder, made of the given bytes.
    std::string Place(const std::string& Name, const TBytes& Bytes)
    {
        WriteFile(Path(Name), Bytes);
        return Path(Name);
    }

    // The names of the folder that end in ".vkltmp".
    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> Names;
        for (const std::string& Name : List(Folder))
            if (Name.ends_with(".vkltmp"))
                Names.push_back(Name);
        return Names;
    }

    // GTEST_SKIP only leaves the function it stands in: each test checks this itself.
    static bool HaveCorpus() { return std::filesystem::exists(Corpus + "/reference"); }
};

} // namespace vorkal
