#pragma once

// ThreadSanitizer runs every test of a program labelled "threads"; one that codes many bytes on
// one thread would take minutes there and find nothing the other builds miss.
#ifdef __SANITIZE_THREAD__
#define VORKAL_SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "one thread, many coded bytes: the other builds run it"
#else
#define VORKAL_SKIP_UNDER_THREAD_SANITIZER() static_cast<void>(0)
#endif
