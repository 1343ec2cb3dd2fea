/*
 * Checks the path of a finished frame from the producer to its two kinds of reader. Presenting
 * stamps a copy with the next number and puts it in the live store, which a renderer polls; only
 * on request does it also update the observed frame and notify listeners. A separate comparison
 * tells whether a new frame differs in shape from the observed one, not merely in content. The
 * final test runs several producers and readers at once to check numbering, order and whole
 * snapshots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "library/model/EmulationVideoOutput.h"
#include "support/SharedPixelStorage.h"

using namespace vestari;

namespace {

// Makes a tightly packed frame of four bytes per pixel, all set to fill: 8 by 8 gives 256 bytes.
// Widening width first keeps the product out of int arithmetic.
EmulatorFrame frameOf(int width, int height, std::uint8_t fill = 0) {
    return EmulatorFrame(width, height, Bytes(std::size_t(width) * height * 4, fill));
}

} // namespace

TEST(EmulationVideoOutputTest, PresentationsAreNumberedAndObservationIsOptional) {
    // A new output already holds a blank frame numbered 0, so readers have a picture before the
    // first present and real presentations start at 1.
    EmulationVideoOutput output;
    EXPECT_EQ(output.frame().width(), 256);
    EXPECT_EQ(output.frame().height(), 240);
    EXPECT_EQ(output.frame().presentationID, 0u);
    EXPECT_EQ(output.liveFrameStore()->frame().presentationID, 0u);
    EXPECT_EQ(output.nextPresentationID(), 1u);

    int notifications = 0;
    std::uint64_t lastNotified = 0;
    // The counter is checked right after present returns, so listeners must have been called by
    // then.
    auto connection = output.frameChanged.connect([&](std::shared_ptr<const EmulatorFrame> f) {
        ++notifications;
        lastNotified = f->presentationID;
    });

    auto picture = frameOf(8, 8, 3);
    EXPECT_EQ(output.present(picture, true), 1u);
    EXPECT_EQ(output.frame().presentationID, 1u);
    EXPECT_EQ(picture.presentationID, 0u); // the caller's frame is not stamped
    EXPECT_EQ(output.frame().sharedPixels().get(), picture.sharedPixels().get()); // no pixel copy
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(lastNotified, 1u);

    // Without observation the live store moves on to 2, while the observed frame stays at 1 and no
    // listener is called. Both kinds draw from one number sequence.
    EXPECT_EQ(output.present(frameOf(8, 8, 4), false), 2u);
    EXPECT_EQ(output.liveFrameStore()->frame().presentationID, 2u);
    EXPECT_EQ(output.liveFrameStore()->frame().pixels()[0], 4);
    EXPECT_EQ(output.frame().presentationID, 1u);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(output.nextPresentationID(), 3u);

    // The store answers the view's "newest frame not yet drawn".
    EXPECT_EQ(output.liveFrameStore()->newerThan(std::nullopt)->presentationID, 2u);
    // The comparison is strict: a view that has drawn 2 gets null and can skip the redraw, while
    // one that has drawn 1 gets a frame.
    EXPECT_EQ(output.liveFrameStore()->newerThan(2u), nullptr);
    EXPECT_NE(output.liveFrameStore()->newerThan(1u), nullptr);

    // A frame carrying mapped storage and no pixels is presented like any other.
    auto storage = SharedPixelStorage::fromBytes("mmap-metal-direct", 8, 8, 32, std::make_shared<const Bytes>(256, 1));
    // Eight rows of 32 bytes fill the 256-byte storage exactly. The storage object is passed on by
    // reference, as the pointer comparisons below show.
    EXPECT_EQ(output.present(EmulatorFrame::mapped(8, 8, storage, EmulatorFramePixelFormat::bgra8), true), 3u);
    EXPECT_EQ(output.frame().mappedPixelStorage().get(), storage.get());
    EXPECT_EQ(output.liveFrameStore()->frame().mappedPixelStorage().get(), storage.get());
    EXPECT_EQ(notifications, 2);
}

TEST(EmulationVideoOutputTest, StructuralChangeComparesGeometryFormatOrientationAndAspect) {
    EmulationVideoOutput output;
    auto base = frameOf(320, 240);
    base.displayAspectRatio = 4.0 / 3.0;
    output.present(base, true);

    // Pixels, source number, audio and diagnostic text all differ from base, yet none of them is
    // structural.
    auto same = frameOf(320, 240, 0xFF);
    same.displayAspectRatio = 4.0 / 3.0;
    same.sourceFrameID = 99;
    same.setAudioSamples(std::vector<float>(100, 0.5f), 2);
    same.diagnosticText = "diag";
    EXPECT_FALSE(output.hasStructuralChange(same));

    // Each call starts from a fresh copy of same, so exactly one mutation separates it from the
    // presented frame.
    auto changed = [&](auto mutate) {
        auto f = same;
        mutate(f);
        return output.hasStructuralChange(f);
    };
    // setPixels replaces size and bytes together, because a frame may not claim more pixels than
    // it holds.
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.setPixels(384, 224, Bytes(384 * 224 * 4)); }));
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.setPixels(320, 241, Bytes(320 * 241 * 4)); }));
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.pixelFormat = EmulatorFramePixelFormat::bgra8; }));
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.isVerticallyFlipped = true; }));
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.displayRotation = EmulatorFrameDisplayRotation::counterclockwise; }));
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.displayAspectRatio.reset(); }));
    EXPECT_TRUE(changed([](EmulatorFrame& f) { f.displayAspectRatio = 1.6; }));

    EmulationVideoOutput fresh;
    // The blank frame matches the one a new output starts with. Adding an aspect ratio where there
    // was none is already a change.
    auto withAspect = EmulatorFrame::blank();
    EXPECT_FALSE(fresh.hasStructuralChange(withAspect));
    withAspect.displayAspectRatio = 1.3333;
    EXPECT_TRUE(fresh.hasStructuralChange(withAspect));
}

TEST(EmulationVideoOutputTest, ReadersOnOtherThreadsSeeWholeFramesInPresentationOrder) {
    EmulationVideoOutput output;
    auto store = output.liveFrameStore();
    constexpr std::uint64_t presenters = 3;
    constexpr std::uint64_t perPresenter = 2000;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::uint64_t last = 0;
            while (!done.load()) {
                // current returns a shared snapshot, so the number and pixels checked below belong
                // to one frame even if a producer presents meanwhile.
                auto frame = store->current();
                // Numbers never go back, and each snapshot is one whole frame: its pixels were filled with
                // the byte its producer tagged it with.
                if (frame->presentationID < last) ++failures;
                last = frame->presentationID;
                // The initial blank frame has no source number and is left out of the pixel check.
                if (frame->sourceFrameID && frame->pixels()[0] != static_cast<std::uint8_t>(*frame->sourceFrameID))
                    ++failures;
            }
        });
    }

    std::vector<std::set<std::uint64_t>> stamped(presenters);
    std::vector<std::thread> writers;
    for (std::uint64_t p = 0; p < presenters; ++p) {
        // p is captured by value because the loop changes it while the thread runs. The rest is
        // shared by reference and outlives the joins.
        writers.emplace_back([&, p] {
            std::uint64_t previous = 0;
            for (std::uint64_t i = 0; i < perPresenter; ++i) {
                // The tag wraps at 256: p = 2 and i = 250 give 264, stored as 8. The fill and
                // sourceFrameID take the same wrapped value, so the readers' comparison holds.
                auto tag = static_cast<std::uint8_t>(p * 7 + i);
                auto frame = frameOf(4, 4, tag);
                frame.sourceFrameID = tag;
                auto id = output.present(frame, i % 5 == 0);
                if (id <= previous) ++failures; // strictly increasing for each presenter
                previous = id;
                // Each thread writes only its own set, and the vector is sized beforehand, so no
                // lock is needed.
                stamped[p].insert(id);
            }
        });
    }
    // Writers finish first, then done is raised, then the readers are joined. Joining the readers
    // before raising done would wait forever.
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(failures.load(), 0);
    std::set<std::uint64_t> all;
    for (const auto& s : stamped) all.insert(s.begin(), s.end());
    // Every presentation got its own number, 1 … total with none skipped.
    ASSERT_EQ(all.size(), presenters * perPresenter);
    // With 6000 distinct numbers, a smallest of 1 and a largest of 6000 leave no room for a gap.
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), presenters * perPresenter);
    // The store must end on the highest number. If stamping and storing were separate steps, a
    // slower thread could put an older frame over a newer one.
    EXPECT_EQ(store->current()->presentationID, presenters * perPresenter);
    EXPECT_EQ(output.nextPresentationID(), presenters * perPresenter + 1);
}
