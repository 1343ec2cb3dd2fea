/*
 * Turns queued ring samples into device output in passes of at most maxFramesPerPass frames. The
 * entry points split a request and hand each piece to renderPass, which reads the ring, copies or
 * linearly resamples the frames, and then runs the continuity steps channel by channel. The
 * diagnostics are told after the ring read has returned. Both scratch buffers get their full size
 * in the constructor.
 */
#include "session/AudioRenderCallback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vestari {

namespace {
constexpr int maxChannels = 2;
// ceil(1.04 × maxFramesPerPass) frames at most are read in one pass.
constexpr int maxReadFrames = AudioRenderCallback::maxFramesPerPass + AudioRenderCallback::maxFramesPerPass / 25 + 2;
} // namespace

// channelCount_ ends up as 1 or 2. It is declared ahead of continuity_ and the two buffers because
// their sizes are computed from it, and members initialize in declaration order.
AudioRenderCallback::AudioRenderCallback(FloatRingBuffer& ring, AudioOutputDiagnostics& diagnostics,
                                         int channelCount, int targetFrames, bool adaptive)
    : ring_(ring),
      diagnostics_(diagnostics),
      channelCount_(std::clamp(channelCount, 1, maxChannels)),
      targetFrames_(targetFrames),
      adaptive_(adaptive),
      continuity_(channelCount_),
      temp_(static_cast<std::size_t>(channelCount_ * maxReadFrames), 0.0f),
      planar_(static_cast<std::size_t>(channelCount_ * maxFramesPerPass), 0.0f) {}

// Both slopes meet at 1.0 when fill is 1. Half the target gives 0.96, one and a half times gives
// 1.02, and from twice the target on the rate stays at 1.04.
double AudioRenderCallback::adaptiveRate(double fill) {
    if (fill <= 0) return 0.92;
    if (fill < 1) return 0.92 + 0.08 * fill;
    return 1.0 + std::min((fill - 1.0) * 0.04, 0.04);
}

int AudioRenderCallback::framesToRead(int available, int channelCount, int targetFrames, bool adaptive,
                                      int frameCount) {
    if (!adaptive || targetFrames <= 0) return frameCount;
    const int n = std::max(channelCount, 1);
    // With 1024 stereo samples queued and a target of 1024 frames, fill is 512 / 1024 = 0.5; a
    // 512-frame callback then reads ceil(0.96 × 512) = 492 frames. The floor of 2 below leaves two
    // points to interpolate between.
    const double fill = static_cast<double>(available / n) / static_cast<double>(targetFrames);
    const double want = std::ceil(adaptiveRate(fill) * static_cast<double>(frameCount));
    return std::max(2, static_cast<int>(want));
}

void AudioRenderCallback::render(float* const* buffers, int bufferCount, int frameCount) {
    if (frameCount <= 0) return;
    for (int b = 0; b < bufferCount; ++b) {
        if (buffers[b]) std::memset(buffers[b], 0, static_cast<std::size_t>(frameCount) * sizeof(float));
    }
    // Too few buffers leave the ring undrained and no callback recorded.
    if (bufferCount < channelCount_) return;
    std::array<float*, maxChannels> pass{};
    for (int done = 0; done < frameCount; done += maxFramesPerPass) {
        // A null buffer must stay null in later passes, where adding done would make it look
        // usable.
        for (int c = 0; c < channelCount_; ++c) pass[static_cast<std::size_t>(c)] = buffers[c] ? buffers[c] + done : nullptr;
        renderPass(pass.data(), std::min(maxFramesPerPass, frameCount - done));
    }
}

void AudioRenderCallback::renderInterleaved(float* stream, int frameCount) {
    if (frameCount <= 0) return;
    const int n = channelCount_;
    std::memset(stream, 0, static_cast<std::size_t>(frameCount * n) * sizeof(float));
    if (n == 1) {
        // Mono reads straight into the device's buffer.
        render(&stream, 1, frameCount);
        return;
    }
    std::array<float*, maxChannels> planes{};
    for (int c = 0; c < n; ++c) planes[static_cast<std::size_t>(c)] = planar_.data() + c * maxFramesPerPass;
    for (int done = 0; done < frameCount; done += maxFramesPerPass) {
        const int count = std::min(maxFramesPerPass, frameCount - done);
        // Every one of the count frames gets written, read or ramped, so leftovers of the previous
        // pass in planar_ never reach the stream.
        renderPass(planes.data(), count);
        float* out = stream + done * n;
        for (int j = 0; j < count; ++j) {
            for (int c = 0; c < n; ++c) out[j * n + c] = planes[static_cast<std::size_t>(c)][j];
        }
    }
}

void AudioRenderCallback::renderPass(float* const* buffers, int frameCount) {
    const int n = channelCount_;
    const int N = frameCount;
    const int available = ring_.availableCount();

    // Mono is read one to one, whatever adaptive_ says. A null mono buffer takes the general path
    // instead, which still drains the ring.
    if (n == 1 && buffers[0]) {
        float* out = buffers[0];
        const int r = ring_.read(out, N);
        continuity_.fadeInIfNeeded(out, r, 0);
        if (r < N) continuity_.fillUnderrun(out, r, N, 0);
        continuity_.finishCallback(out, N, 0);
        diagnostics_.recordRender(N, r, available);
        return;
    }

    // The cap keeps the read within temp_.
    const int want = std::min(framesToRead(available, n, targetFrames_, adaptive_, N), maxReadFrames);
    // Only the frames read are ever looked at, so the scratch needs no clearing.
    float* temp = temp_.data();
    const int got = ring_.read(temp, n * want) / n;

    // Stretching needs at least 85% of the output length: 435 frames for N = 512. With fewer, the
    // frames play at their natural speed and the rest becomes an underrun. Whenever resample is
    // true, got is at least 2.
    const bool resample = adaptive_ && got != N && ((N <= 2 && got > 1) || (N > 2 && got >= (N * 85) / 100));
    const int r = resample ? N : std::min(N, got);

    if (resample) {
        // One source position per output frame, shared by the channels.
        const int last = got - 1;
        // Output 0 lands on source 0 and output N - 1 on the last frame: 492 frames for 512 give a
        // step of 491 / 511, about 0.961. For N = 1 the divisor 1 avoids a division by zero.
        const double step = static_cast<double>(last) / static_cast<double>(N < 3 ? 1 : N - 1);
        if (n == 2 && buffers[0] && buffers[1]) {
            float* left = buffers[0];
            float* right = buffers[1];
            for (int j = 0; j < N; ++j) {
                const double p = step * j;
                const int i0 = std::min(last, static_cast<int>(p));
                // At the last source frame i0 + 1 would lie beyond what was read, so both ends
                // become the same frame.
                const int i1 = std::min(last, i0 + 1);
                const auto frac = static_cast<float>(p - i0);
                const float* a = temp + 2 * i0;
                const float* b = temp + 2 * i1;
                left[j] = a[0] + (b[0] - a[0]) * frac;
                right[j] = a[1] + (b[1] - a[1]) * frac;
            }
        } else {
            for (int j = 0; j < N; ++j) {
                const double p = step * j;
                const int i0 = std::min(last, static_cast<int>(p));
                const int i1 = std::min(last, i0 + 1);
                const auto frac = static_cast<float>(p - i0);
                for (int c = 0; c < n; ++c) {
                    if (float* out = buffers[c]) {
                        const float s0 = temp[c + n * i0];
                        out[j] = s0 + (temp[c + n * i1] - s0) * frac;
                    }
                }
            }
        }
    } else {
        for (int c = 0; c < n; ++c) {
            if (float* out = buffers[c]) {
                for (int j = 0; j < r; ++j) out[j] = temp[c + n * j];
            }
        }
    }

    // Stays 0 when no channel has a buffer: the whole request then counts as missing.
    int rendered = 0;
    for (int c = 0; c < n; ++c) {
        float* out = buffers[c];
        if (!out) continue;
        // The order matters: the underrun ramp starts from the already faded sample and arms the
        // next fade-in, which a later fadeInIfNeeded would use up at once.
        continuity_.fadeInIfNeeded(out, r, c);
        if (r < N) continuity_.fillUnderrun(out, r, N, c);
        continuity_.finishCallback(out, N, c);
        rendered = r;
    }
    diagnostics_.recordRender(N, rendered, available / n);
}

} // namespace vestari
