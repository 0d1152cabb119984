// Prints what it costs this machine to touch fresh memory for the first time: the time per
// 4 KiB of a 256 MiB region written one byte a page, in plain pages and with the huge-page
// hint (Linux), three times each. Both converters spend much of a large run on this; where
// it is dear (a virtual machine whose host shadows its page tables or takes back its free
// memory), it makes their times, and their ratio, move from run to run.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>

namespace {

constexpr std::size_t kRegion = std::size_t{256} << 20;
constexpr std::size_t kPage = 4096;

double touchMicrosecondsPerPage(bool hint)
{
    void* region =
        ::mmap(nullptr, kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
#ifdef MADV_HUGEPAGE
    if (hint) ::madvise(region, kRegion, MADV_HUGEPAGE);
#endif
    auto* bytes = static_cast<volatile char*>(region);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < kRegion; at += kPage) bytes[at] = 1;
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    ::munmap(region, kRegion);
    return took.count() / static_cast<double>(kRegion / kPage);
}

}  // namespace

int main()
{
    double plain[3];
    double hinted[3];
    for (int i = 0; i < 3; ++i) {
        plain[i] = touchMicrosecondsPerPage(false);
        hinted[i] = touchMicrosecondsPerPage(true);
    }
    std::printf("%.2f %.2f %.2f %.2f %.2f %.2f\n", plain[0], plain[1], plain[2], hinted[0],
                hinted[1], hinted[2]);
    return 0;
}
