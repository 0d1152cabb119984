// Test code that must run in a process of its own: as an ordinary user (the suite usually
// runs as root, whom file rights do not stop), or with a mount that must not outlive it.
// GoogleTest checks inside the child print their failures at once, as usual; the parent
// sees how the child ended.
#pragma once

#ifndef _WIN32

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Exit statuses of a child: its checks passed or failed, or it could not run them.
inline constexpr int kChildPassed = 0;
inline constexpr int kChildFailed = 1;
inline constexpr int kChildSkipped = 77;

// Runs `body` in a forked child and returns the child's exit status: kChildPassed,
// kChildFailed when a check inside failed or `body` threw, or what `body` gave to _exit.
inline int RunInChild(const std::function<void()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const testing::TestResult* result =
            testing::UnitTest::GetInstance()->current_test_info()->result();
        const int before = result->total_part_count();
        int status = kChildPassed;
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the child process threw: %s\n", e.what());
            status = kChildFailed;
        }
        for (int i = before; i < result->total_part_count(); ++i) {
            if (result->GetTestPartResult(i).failed()) status = kChildFailed;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The ordinary user that root becomes for checks of file rights: "nobody".
inline const passwd* OrdinaryUser()
{
    return ::getpwnam("nobody");
}

// Makes `path` the ordinary user's when the tests run as root, so that the user may
// write there; does nothing otherwise.
inline void GiveToOrdinaryUser(const std::filesystem::path& path)
{
    const passwd* user = OrdinaryUser();
    if (::geteuid() == 0 && user != nullptr) {
        ASSERT_EQ(::lchown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path;
    }
}

// Runs `body` in a child in the folder `folder` as an ordinary user: as root the child
// becomes "nobody" after entering the folder, so that `body` reaches its files by paths
// relative to it whatever the rights of the folders above; otherwise it stays the user who
// runs the tests. Skips the test when root cannot become "nobody".
inline void RunAsOrdinaryUser(const std::filesystem::path& folder,
                              const std::function<void()>& body)
{
    const int status = RunInChild([&] {
        if (::chdir(folder.c_str()) != 0) ::_exit(kChildSkipped);
        if (::geteuid() == 0) {
            const passwd* user = OrdinaryUser();
            if (user == nullptr || ::setgroups(0, nullptr) != 0 ||
                ::setresgid(user->pw_gid, user->pw_gid, user->pw_gid) != 0 ||
                ::setresuid(user->pw_uid, user->pw_uid, user->pw_uid) != 0) {
                ::_exit(kChildSkipped);
            }
        }
        body();
    });
    if (status == kChildSkipped) GTEST_SKIP() << "could not run as the ordinary user nobody";
    EXPECT_EQ(status, kChildPassed) << "the checks made as an ordinary user failed (see above)";
}

}  // namespace testsupport

#endif
