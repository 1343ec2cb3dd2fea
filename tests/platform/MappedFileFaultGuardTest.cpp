#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/MappedFileFaultGuard.h"
#include "support/TestSupport.h"

namespace vestari {
namespace {

using Access = MappedFileFaultGuard::Access;

// A file of a few pages mapped shared and writable, which the test cuts to one byte behind the mapping.
class CutFile {
public:
    static constexpr std::uint8_t fill = 0x11;
    CutFile() {
        testing::write_file(file_, Bytes(size, fill));
        fd_ = open(file_.c_str(), O_RDWR);
        bytes = static_cast<volatile std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    }
    ~CutFile() {
        munmap(const_cast<std::uint8_t*>(bytes), size);
        close(fd_);
    }
    bool cut() { return truncate(file_.c_str(), 1) == 0; }
    // Reads every byte; past the file's end that would raise SIGBUS.
    unsigned sum() const {
        unsigned total = 0;
        for (std::size_t i = 0; i < size; ++i) total += bytes[i];
        return total;
    }
    const void* start() const { return const_cast<const std::uint8_t*>(bytes); }

    const std::size_t size = 4 * std::size_t(sysconf(_SC_PAGESIZE));
    volatile std::uint8_t* bytes = nullptr;

private:
    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "mapped.raw";
    int fd_ = -1;
};

// Two guards over one mapping (a reader and a writer of the same file, say): a fault is seen by both, and a
// write into the lost part lands whichever of them came first.
TEST(MappedFileFaultGuard, EveryGuardOverTheFaultSeesIt) {
    struct Case {
        const char* name;
        Access first, second;
        bool write;
    } cases[] = {
        {"two readers", Access::read, Access::read, false},
        {"a reader, then a writer that writes", Access::read, Access::readWrite, true},
        {"a writer, then a reader", Access::readWrite, Access::read, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CutFile file;
        MappedFileFaultGuard first(file.start(), file.size, c.first);
        MappedFileFaultGuard second(file.start(), file.size, c.second);
        ASSERT_TRUE(file.cut());
        if (c.write) {
            file.bytes[file.size - 1] = 0x22;
            EXPECT_EQ(file.bytes[file.size - 1], 0x22);
        } else {
            EXPECT_EQ(file.sum(), unsigned(CutFile::fill)) << "only the byte still in the file";
        }
        EXPECT_TRUE(first.faulted());
        EXPECT_TRUE(second.faulted());
    }
}

// Guards over the same region made and dropped on another thread while this one faults: the fault is this
// guard's too, and the handler never reaches into a guard that is going away.
TEST(MappedFileFaultGuard, GuardsComingAndGoingElsewhereWhileOneFaults) {
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        CutFile file;
        std::atomic<bool> stop{false};
        std::atomic<unsigned> made{0};
        std::thread churn([&] {
            while (!stop.load()) {
                auto guard = std::make_unique<MappedFileFaultGuard>(file.start(), file.size,
                                                                    made % 2 ? Access::read : Access::readWrite);
                ++made;
            }
        });
        while (made.load() < 2) std::this_thread::yield();
        {
            MappedFileFaultGuard guard(file.start(), file.size);
            ASSERT_TRUE(file.cut());
            EXPECT_EQ(file.sum(), unsigned(CutFile::fill));
            EXPECT_TRUE(guard.faulted());
        }
        stop = true;
        churn.join();
    }
}

// Guards over a mapping that has already faulted, made on this thread or beside a fault on another one: each
// sees the loss, a writer can write into the replaced part, and a fresh mapping at the same addresses later
// is whole again. Every sequence runs 100 times, since the two-thread ones only sometimes interleave badly.
TEST(MappedFileFaultGuard, GuardsAfterAFaultSeeItAndWritersMayWrite) {
    enum class Second { reads, writes };
    struct Case {
        const char* name;
        Second second;
        bool firstStillLive; // the reading guard outlives the fault into the second's time
        bool otherThread;    // the second guard is made and used on another thread, beside the fault
    } cases[] = {
        {"a reader faults, then a reader", Second::reads, false, false},
        {"a reader faults, then a writer", Second::writes, false, false},
        {"a reader faults and stays, then a writer", Second::writes, true, false},
        {"a reader faults while a writer writes on another thread", Second::writes, true, true},
        {"a reader faults while another reader reads on another thread", Second::reads, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 100; ++run) {
            SCOPED_TRACE(run);
            CutFile file;
            {
                // The addresses may be an earlier run's faulted ones: this mapping is whole.
                MappedFileFaultGuard fresh(file.start(), file.size);
                ASSERT_EQ(file.sum(), unsigned(CutFile::fill) * unsigned(file.size));
                ASSERT_FALSE(fresh.faulted());
            }
            ASSERT_TRUE(file.cut());
            auto second = [&](bool& faulted, bool& wrote) {
                MappedFileFaultGuard guard(file.start(), file.size,
                                           c.second == Second::writes ? Access::readWrite : Access::read);
                if (c.second == Second::writes) {
                    file.bytes[file.size - 1] = 0x22;
                    wrote = file.bytes[file.size - 1] == 0x22;
                } else {
                    wrote = file.sum() == unsigned(CutFile::fill);
                }
                faulted = guard.faulted();
            };
            bool secondFaulted = false, secondDone = false;
            auto first = std::make_unique<MappedFileFaultGuard>(file.start(), file.size);
            if (c.otherThread) {
                std::thread other([&] { second(secondFaulted, secondDone); });
                const unsigned sum = file.sum(); // with the writer's byte when it came first
                EXPECT_TRUE(sum == unsigned(CutFile::fill) || sum == unsigned(CutFile::fill) + 0x22) << sum;
                other.join();
            } else {
                EXPECT_EQ(file.sum(), unsigned(CutFile::fill));
                if (!c.firstStillLive) first.reset();
                second(secondFaulted, secondDone);
            }
            if (first) {
                EXPECT_TRUE(first->faulted());
            }
            EXPECT_TRUE(secondDone);
            EXPECT_TRUE(secondFaulted) << "a guard over replaced pages reads zeros, not the file";
        }
    }
}

} // namespace
} // namespace vestari
