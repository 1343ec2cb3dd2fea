/*
 * Renders OpenGL ES 3 without a window on Mesa's surfaceless EGL platform and hands finished
 * frames over in shared memory. CreateSurfacelessEGLContext builds display, config, context and a
 * MemfdFrameHandoff, whose pbuffer is the drawing surface and whose memfd mapping holds the frame.
 * Completing a frame reads the pixels into a pixel buffer, waits on an EGL fence and converts them
 * to BGRA in the mapping; the two read functions instead copy RGBA straight to the caller's
 * memory. GL calls need the context current on the calling thread, as it is after creation.
 * Failures return false or null with a message in the caller's buffer.
 */
#include "ringhost/SurfacelessEGLContext.h"

#include <dlfcn.h>

// Has to precede the GL headers: gl2ext.h tests it to decide whether to declare extension
// prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vestari {

// Owns the pbuffer, the memfd, its mapping and two GL names. The first three exist for the whole
// life of a handoff that creation returned; the GL names start at 0 and are made by the first
// completed frame, since they need a current context.
struct MemfdFrameHandoff {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface pbuffer = EGL_NO_SURFACE;
    int frameFd = -1;
    // The mapping of frameFd: BGRA, four bytes per pixel, bottom row first, with no padding
    // between rows.
    std::uint8_t* frame = nullptr;
    std::size_t frameBytes = 0;
    GLuint pixelBuffer = 0;
    PFNEGLCREATESYNCKHRPROC createSync = nullptr;
    PFNEGLCLIENTWAITSYNCKHRPROC clientWaitSync = nullptr;
    PFNEGLDESTROYSYNCKHRPROC destroySync = nullptr;
    // GL_EXT_disjoint_timer_query, when the context has it: the GPU time of the read-back.
    PFNGLGETQUERYOBJECTUI64VEXTPROC queryResult = nullptr;
    // Stays 0 when the extension or its entry point is missing, and 0 turns the timing off.
    GLuint timer = 0;
    // Set on the first frame whatever the outcome, so the extension list is walked only once per
    // handoff.
    bool timerChecked = false;
    int width = 0;
    int height = 0;
};

namespace {

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf. A null or zero-sized buffer drops the message; one that is too small gets a cut but
// terminated text.
void report(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void report(char* buffer, std::size_t size, const char* format, ...) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, size, format, args);
    va_end(args);
}

// Looks for a whole word in a space-separated list. A plain strstr would also accept a longer
// name: searching for "EGL_KHR_fence" in "EGL_KHR_fence_sync" finds a match, but the next
// character is '_' and the match is refused. A null list, as a failed eglQueryString gives,
// contains nothing.
bool has_word(const char* list, const char* word) {
    if (list == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(word);
    // The search resumes one character after a refused match, because the whole word may still
    // follow later in the list.
    for (const char* at = std::strstr(list, word); at != nullptr; at = std::strstr(at + 1, word)) {
        // The first test also guards the second: at the start of the list there is no character
        // before it to read.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// Writes the shared frame as raw RGBA when the path ends in ".rgba", and otherwise as a binary
// PPM, which has no alpha. `ok` is only ever lowered, so the caller's earlier result survives a
// successful write.
void write_image(const MemfdFrameHandoff* handoff, const char* path, char* errorBuffer, std::size_t errorSize, bool& ok) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        report(errorBuffer, errorSize, "cannot write diagnostic image: %s", path);
        ok = false;
        return;
    }
    const std::size_t length = std::strlen(path);
    // The length test keeps the pointer inside the string: for "a.rgba", 6 characters, the
    // comparison starts at index 1, while a 3-character path never reaches it.
    const bool raw = length >= 5 && std::strcmp(path + length - 5, ".rgba") == 0;
    bool written = true;
    if (!raw) {
        written = std::fprintf(file, "P6\n%d %d\n255\n", handoff->width, handoff->height) > 0;
    }
    const std::size_t pitch = std::size_t(handoff->width) * 4;
    // One output row, reused for the whole image: at a width of 496 it is 1984 bytes raw or 1488
    // for PPM.
    std::vector<std::uint8_t> row(std::size_t(handoff->width) * (raw ? 4 : 3));
    // The shared frame holds GL's rows, bottom first: last to first gives an upright image.
    for (int y = handoff->height - 1; written && y >= 0; --y) {
        const std::uint8_t* bgra = handoff->frame + std::size_t(y) * pitch;
        std::uint8_t* out = row.data();
        for (int x = 0; x < handoff->width; ++x, bgra += 4) {
            *out++ = bgra[2];
            *out++ = bgra[1];
            *out++ = bgra[0];
            if (raw) {
                *out++ = bgra[3];
            }
        }
        written = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    // Buffered bytes may only reach the disk here, so a full disk can first show up as a failed
    // close.
    if (std::fclose(file) != 0) {
        written = false;
    }
    if (!written) {
        report(errorBuffer, errorSize, "diagnostic image write failed: %s", path);
        ok = false;
    }
}

} // namespace

// Accepts a version string such as "OpenGL ES 3.2 ..." with a major number of at least 3. Both
// numbers must parse, so a null string, desktop GL's "4.6 ..." and "OpenGL ES 2.0" are all
// refused. The renderer name is not judged; it only goes into the message.
bool CheckSurfacelessEGLRenderer(const char* version, const char* renderer, char* errorBuffer, std::size_t errorSize) {
    int major = 0;
    int minor = 0;
    if (version != nullptr && std::sscanf(version, "OpenGL ES %d.%d", &major, &minor) == 2 && major >= 3) {
        return true;
    }
    report(errorBuffer, errorSize, "unexpected GL renderer: %s", renderer ? renderer : "<null>");
    return false;
}

// Builds the frame memory and the pbuffer, undoing the earlier steps when a later one fails, so
// null means nothing is left behind. It needs an initialized display but no current context; the
// GL objects wait for the first completed frame.
MemfdFrameHandoff* CreateMemfdFrameHandoff(EGLDisplay display, EGLConfig config, int width, int height, char* errorBuffer,
                                 std::size_t errorSize) {
    // The extension string decides, not the function pointers: eglGetProcAddress may return a
    // non-null pointer even for a function the display does not support.
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    for (const char* required : {"EGL_KHR_fence_sync"}) {
        if (!has_word(extensions, required)) {
            report(errorBuffer, errorSize, "required EGL extension is unavailable: %s", required);
            return nullptr;
        }
    }
    // Checked before the casts to size_t below, where a negative size would become a huge one.
    if (width <= 0 || height <= 0) {
        report(errorBuffer, errorSize, "shared frame creation failed");
        return nullptr;
    }
    auto* handoff = new MemfdFrameHandoff;
    handoff->display = display;
    handoff->createSync = reinterpret_cast<PFNEGLCREATESYNCKHRPROC>(eglGetProcAddress("eglCreateSyncKHR"));
    handoff->clientWaitSync = reinterpret_cast<PFNEGLCLIENTWAITSYNCKHRPROC>(eglGetProcAddress("eglClientWaitSyncKHR"));
    handoff->destroySync = reinterpret_cast<PFNEGLDESTROYSYNCKHRPROC>(eglGetProcAddress("eglDestroySyncKHR"));
    handoff->width = width;
    handoff->height = height;
    // For 496 x 384 this is 496 * 4 * 384 = 761856 bytes.
    handoff->frameBytes = std::size_t(width) * 4 * std::size_t(height);
    handoff->frameFd = memfd_create("ringhost-frame", MFD_CLOEXEC);
    // A new memfd has length 0, and touching a mapping beyond the file's end raises SIGBUS, so the
    // file is sized before it is mapped. The added bytes read as zero.
    if (handoff->frameFd < 0 || ftruncate(handoff->frameFd, off_t(handoff->frameBytes)) != 0) {
        if (handoff->frameFd >= 0) {
            close(handoff->frameFd);
        }
        delete handoff;
        report(errorBuffer, errorSize, "shared frame creation failed");
        return nullptr;
    }
    void* mapped = mmap(nullptr, handoff->frameBytes, PROT_READ | PROT_WRITE, MAP_SHARED, handoff->frameFd, 0);
    if (mapped == MAP_FAILED) {
        close(handoff->frameFd);
        delete handoff;
        report(errorBuffer, errorSize, "shared frame creation failed");
        return nullptr;
    }
    handoff->frame = static_cast<std::uint8_t*>(mapped);
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    handoff->pbuffer = eglCreatePbufferSurface(display, config, attributes);
    if (handoff->pbuffer == EGL_NO_SURFACE) {
        const EGLint error = eglGetError();
        munmap(handoff->frame, handoff->frameBytes);
        close(handoff->frameFd);
        delete handoff;
        report(errorBuffer, errorSize, "eglCreatePbufferSurface failed: %d", error);
        return nullptr;
    }
    return handoff;
}

EGLSurface GetMemfdFrameHandoffSurface(const MemfdFrameHandoff* handoff) { return handoff ? handoff->pbuffer : EGL_NO_SURFACE; }
// The descriptor stays the handoff's and is closed with it; whoever needs it longer has to
// duplicate it. With a null handoff the result is -1.
int GetMemfdFrameHandoffFrameFd(const MemfdFrameHandoff* handoff) { return handoff ? handoff->frameFd : -1; }
// Points into the live mapping: the next completed frame overwrites it, and destroying the handoff
// unmaps it.
const std::uint8_t* GetMemfdFrameHandoffFrame(const MemfdFrameHandoff* handoff) { return handoff ? handoff->frame : nullptr; }

// The caller should have the handoff's own context current, because GL names mean something only
// in the context that made them. With no context current the GL deletes are skipped and the rest
// is still released.
void DestroyMemfdFrameHandoff(MemfdFrameHandoff* handoff) {
    if (handoff == nullptr) {
        return;
    }
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        if (handoff->pixelBuffer != 0) {
            glDeleteBuffers(1, &handoff->pixelBuffer);
        }
        if (handoff->timer != 0) {
            glDeleteQueries(1, &handoff->timer);
        }
    }
    if (handoff->pbuffer != EGL_NO_SURFACE) {
        eglDestroySurface(handoff->display, handoff->pbuffer);
    }
    munmap(handoff->frame, handoff->frameBytes);
    close(handoff->frameFd);
    delete handoff;
}

// Copies the current read framebuffer into the shared frame and returns once the pixels are there.
// The GPU first copies into the pixel buffer, a fence tells when that is done, and the CPU then
// reorders the bytes. The shared frame is written only after the wait and the mapping succeed, so
// a failure before that leaves the previous frame in place.
bool CompleteMemfdFrameHandoff(MemfdFrameHandoff* handoff, bool diagnostics, const char* imagePath, MemfdFrameHandoffMetrics* metrics,
                          char* errorBuffer, std::size_t errorSize) {
    if (handoff == nullptr || metrics == nullptr) {
        report(errorBuffer, errorSize, "invalid Metal handoff state");
        return false;
    }
    *metrics = MemfdFrameHandoffMetrics{};
    glFlush();
    // The pixel buffer is allocated once at the frame's fixed size and then reused. Either branch
    // leaves it bound, as the read-back and the mapping below require.
    if (handoff->pixelBuffer == 0) {
        glGenBuffers(1, &handoff->pixelBuffer);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, handoff->pixelBuffer);
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(handoff->frameBytes), nullptr, GL_STREAM_READ);
    } else {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, handoff->pixelBuffer);
    }
    if (!handoff->timerChecked) {
        handoff->timerChecked = true;
        GLint extensions = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
        for (GLint i = 0; i < extensions; ++i) {
            const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
            if (name != nullptr && std::strcmp(name, "GL_EXT_disjoint_timer_query") == 0) {
                handoff->queryResult = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VEXTPROC>(
                    eglGetProcAddress("glGetQueryObjectui64vEXT"));
            }
        }
        if (handoff->queryResult != nullptr) {
            glGenQueries(1, &handoff->timer);
        }
    }
    const bool timed = handoff->timer != 0;
    if (timed) {
        GLint disjoint = 0;
        // The flag is read here to discard an old disjoint event, so that the reading after the
        // frame covers only this measurement.
        glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint); // reading clears it
        glBeginQuery(GL_TIME_ELAPSED_EXT, handoff->timer);
    }
    // Rows must be packed without gaps to fit frameBytes. With an alignment of 8 left over from
    // elsewhere, a 3-pixel row would take 16 bytes instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, the last argument is an offset into it, not a pointer: null means
    // from byte 0. The call can then return before the copy is done.
    glReadPixels(0, 0, handoff->width, handoff->height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (timed) {
        // Ended before the fence can fail, so the early return below leaves no query active for
        // the next frame to collide with.
        glEndQuery(GL_TIME_ELAPSED_EXT);
    }
    // Placed after the read-back, so its signal means that the pixel buffer is filled, not just
    // that drawing has ended.
    EGLSyncKHR sync = handoff->createSync(handoff->display, EGL_SYNC_FENCE_KHR, nullptr);
    if (sync == EGL_NO_SYNC_KHR) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        report(errorBuffer, errorSize, "eglCreateSync for the frame fence failed: %d", eglGetError());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    // The flush bit sends the fence itself to the GPU. Without it, a wait with no timeout could
    // block on a fence that was never submitted.
    const EGLint waited = handoff->clientWaitSync(handoff->display, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR);
    // Time the CPU spent blocked, which includes any drawing the GPU still had to finish before
    // the read-back.
    metrics->waitMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The sync object is destroyed whatever the wait returned; its own failure is reported only
    // after the pixels have been handled.
    const bool destroyed = handoff->destroySync(handoff->display, sync) == EGL_TRUE;
    bool ok = true;
    const void* pixels = waited == EGL_CONDITION_SATISFIED_KHR
                             ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(handoff->frameBytes), GL_MAP_READ_BIT)
                             : nullptr;
    if (pixels == nullptr) {
        report(errorBuffer, errorSize, "frame fence wait failed");
        ok = false;
    } else {
        // RGBA from GL into the frame's BGRA.
        const auto* rgba = static_cast<const std::uint8_t*>(pixels);
        std::uint8_t* bgra = handoff->frame;
        // Red and blue change places while green and alpha stay: RGBA 10 20 30 255 is stored as 30
        // 20 10 255.
        for (std::size_t i = 0; i < handoff->frameBytes; i += 4) {
            bgra[i] = rgba[i + 2];
            bgra[i + 1] = rgba[i + 1];
            bgra[i + 2] = rgba[i];
            bgra[i + 3] = rgba[i + 3];
        }
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    // Unbound on success and failure alike, since a later glReadPixels into client memory would
    // otherwise take its pointer as a buffer offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (ok && timed) {
        GLuint64 elapsedNs = 0;
        handoff->queryResult(handoff->timer, GL_QUERY_RESULT_EXT, &elapsedNs);
        GLint disjoint = 0;
        glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
        // A disjoint event, such as a GPU clock change, makes the count meaningless, so 0 is
        // reported instead. Otherwise 2500000 ns becomes 2.5 ms.
        metrics->gpuMs = disjoint ? 0.0 : double(elapsedNs) / 1e6;
    }
    if (ok && !destroyed) {
        report(errorBuffer, errorSize, "eglDestroySync failed");
        ok = false;
    }
    if (!ok) {
        return false;
    }
    if (diagnostics) {
        // The pixel at half height and half width. For 496 x 384 its byte offset is (192 * 496 +
        // 248) * 4 = 381920, and the four samples are picked from there in BGRA order.
        const std::uint8_t* centre =
            handoff->frame + (std::size_t(handoff->height / 2) * std::size_t(handoff->width) + handoff->width / 2) * 4;
        metrics->sampleValid = 1;
        metrics->sampleRed = centre[2];
        metrics->sampleGreen = centre[1];
        metrics->sampleBlue = centre[0];
        metrics->sampleAlpha = centre[3];
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < handoff->frameBytes; i += 4) {
            // A pixel counts once if any colour channel is above 1, so a stray value of 1 still
            // passes for black. Alpha is ignored: opaque black does not count.
            count += (handoff->frame[i] > 1 || handoff->frame[i + 1] > 1 || handoff->frame[i + 2] > 1) ? 1 : 0;
        }
        metrics->coverageValid = 1;
        metrics->nonBlackCount = count;
    }
    // Comes last, so an image that cannot be written makes the call return false although the
    // shared frame and the metrics are already complete.
    if (imagePath != nullptr && *imagePath != '\0') {
        write_image(handoff, imagePath, errorBuffer, errorSize, ok);
    }
    return ok;
}

// Each failure after the display is initialized releases what was built so far in reverse order,
// ending with eglTerminate. On success the new context is left current on the calling thread, and
// the caller releases it with DestroySurfacelessEGLContext.
SurfacelessEGLContext* CreateSurfacelessEGLContext(int width, int height, char* errorBuffer, std::size_t errorSize) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        report(errorBuffer, errorSize, "eglGetPlatformDisplayEXT unavailable");
        return nullptr;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        report(errorBuffer, errorSize, "EGL surfaceless display initialization failed: %d", eglGetError());
        return nullptr;
    }
    eglBindAPI(EGL_OPENGL_ES_API);
    // The colour, depth and stencil sizes are minimums. The pbuffer bit is needed because the
    // handoff creates its surface from this same config.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Mesa matches more than one: ask for the best.
    if (eglChooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE || count != 1) {
        eglTerminate(display);
        report(errorBuffer, errorSize, "no EGL RGBA8 D24S8 GLES3 config");
        return nullptr;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        // Read before eglTerminate, because each EGL call replaces the thread's last error.
        const EGLint error = eglGetError();
        eglTerminate(display);
        report(errorBuffer, errorSize, "EGL GLES3 context creation failed: %d", error);
        return nullptr;
    }
    MemfdFrameHandoff* handoff = CreateMemfdFrameHandoff(display, config, width, height, errorBuffer, errorSize);
    if (handoff == nullptr) {
        eglDestroyContext(display, context);
        eglTerminate(display);
        return nullptr;
    }
    if (eglMakeCurrent(display, handoff->pbuffer, handoff->pbuffer, context) != EGL_TRUE) {
        const EGLint error = eglGetError();
        DestroyMemfdFrameHandoff(handoff);
        eglDestroyContext(display, context);
        eglTerminate(display);
        report(errorBuffer, errorSize, "eglMakeCurrent failed: %d", error);
        return nullptr;
    }
    // glGetString needs a current context, so the version can only be checked after
    // eglMakeCurrent.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!CheckSurfacelessEGLRenderer(version, renderer, errorBuffer, errorSize)) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        DestroyMemfdFrameHandoff(handoff);
        eglDestroyContext(display, context);
        eglTerminate(display);
        return nullptr;
    }
    auto* result = new SurfacelessEGLContext;
    result->display = display;
    result->context = context;
    result->config = config;
    result->handoff = handoff;
    result->renderer = renderer ? renderer : "";
    result->width = width;
    result->height = height;
    return result;
}

// A context can be current on only one thread at a time, so a thread that holds it has to release
// it before another can take it here.
bool MakeSurfacelessEGLContextCurrent(SurfacelessEGLContext* context, char* errorBuffer, std::size_t errorSize) {
    if (context == nullptr) {
        report(errorBuffer, errorSize, "missing EGL context");
        return false;
    }
    EGLSurface surface = GetMemfdFrameHandoffSurface(context->handoff);
    if (eglMakeCurrent(context->display, surface, surface, context->context) != EGL_TRUE) {
        report(errorBuffer, errorSize, "eglMakeCurrent failed: %d", eglGetError());
        return false;
    }
    return true;
}

// Unbinds whatever context the calling thread has current, so call it on the thread that made this
// one current.
void ReleaseSurfacelessEGLContextCurrent(SurfacelessEGLContext* context) {
    if (context != nullptr) {
        eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

// Reads straight into the caller's memory, as RGBA rather than the shared frame's BGRA, and leaves
// the shared frame alone. The context has to be current already: the argument only supplies the
// size. No pixel pack buffer may be bound, or the destination would be taken as an offset.
bool ReadSurfacelessEGLFrameBottomUp(SurfacelessEGLContext* context, std::uint8_t* destination, std::size_t destinationSize,
                                 char* errorBuffer, std::size_t errorSize) {
    if (context == nullptr || destination == nullptr) {
        report(errorBuffer, errorSize, "missing EGL context or frame destination");
        return false;
    }
    const std::size_t bytes = std::size_t(context->width) * 4 * std::size_t(context->height);
    if (destinationSize < bytes) {
        report(errorBuffer, errorSize, "frame destination is too small");
        return false;
    }
    // GL keeps errors until they are read; clearing old ones makes the check below speak for this
    // read alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, context->width, context->height, GL_RGBA, GL_UNSIGNED_BYTE, destination);
    if (glGetError() != GL_NO_ERROR) {
        report(errorBuffer, errorSize, "EGL framebuffer copy failed");
        return false;
    }
    return true;
}

bool CopySurfacelessEGLFrameRGBA(SurfacelessEGLContext* context, std::uint8_t* destination, std::size_t destinationSize,
                             char* errorBuffer, std::size_t errorSize) {
    if (!ReadSurfacelessEGLFrameBottomUp(context, destination, destinationSize, errorBuffer, errorSize)) {
        return false;
    }
    // GL reads the bottom row first; the destination wants the top row first: rows swapped in place.
    const std::size_t pitch = std::size_t(context->width) * 4;
    std::vector<std::uint8_t> row(pitch);
    // The two indexes meet in the middle: with 5 rows, 0 and 4 then 1 and 3 change places, and row
    // 2 stays where it is.
    for (int top = 0, bottom = context->height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = destination + std::size_t(top) * pitch;
        std::uint8_t* b = destination + std::size_t(bottom) * pitch;
        std::memcpy(row.data(), a, pitch);
        std::memcpy(a, b, pitch);
        std::memcpy(b, row.data(), pitch);
    }
    return true;
}

// A non-empty capture path also switches on the pixel statistics, so without one nonBlackCount
// receives 0 whatever the frame shows. Each output pointer may be null, and none is written when
// the call fails.
bool CompleteSurfacelessEGLFrame(SurfacelessEGLContext* context, const char* capturePath, std::uint32_t* nonBlackCount,
                             double* waitMs, double* gpuMs, char* errorBuffer, std::size_t errorSize) {
    if (context == nullptr) {
        report(errorBuffer, errorSize, "missing EGL context");
        return false;
    }
    MemfdFrameHandoffMetrics metrics;
    const bool capture = capturePath != nullptr && *capturePath != '\0';
    if (!CompleteMemfdFrameHandoff(context->handoff, capture, capture ? capturePath : nullptr, &metrics, errorBuffer,
                              errorSize)) {
        return false;
    }
    if (nonBlackCount != nullptr) {
        *nonBlackCount = metrics.coverageValid ? metrics.nonBlackCount : 0;
    }
    if (waitMs != nullptr) {
        *waitMs = metrics.waitMs;
    }
    if (gpuMs != nullptr) {
        *gpuMs = metrics.gpuMs;
    }
    return true;
}

std::string SurfacelessEGLRenderer(const SurfacelessEGLContext* context) { return context ? context->renderer : std::string(); }

// The handoff goes first, while the context is current, then the context, then the display. EGL
// keeps a destroyed surface alive while it is current, so the pbuffer is really released by the
// unbinding that follows.
void DestroySurfacelessEGLContext(SurfacelessEGLContext* context) {
    if (context == nullptr) {
        return;
    }
    EGLSurface surface = GetMemfdFrameHandoffSurface(context->handoff);
    eglMakeCurrent(context->display, surface, surface, context->context); // the pixel buffer is the context's
    DestroyMemfdFrameHandoff(context->handoff);
    eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(context->display, context->context);
    eglTerminate(context->display);
    delete context;
}

void RegisterSurfacelessEGLLayer(void*) {}

// Fails for any context or layer, with the reason in the error buffer.
bool AttachSurfacelessEGLLayer(SurfacelessEGLContext*, void*, char* errorBuffer, std::size_t errorSize) {
    report(errorBuffer, errorSize, "CALayer presentation is only available on iOS");
    return false;
}

bool AttachRegisteredSurfacelessEGLLayer(SurfacelessEGLContext*, char* errorBuffer, std::size_t errorSize) {
    report(errorBuffer, errorSize, "CALayer presentation is only available on iOS");
    return false;
}

// There is no window or shared surface here; frames leave through the memfd mapping or the read
// functions.
bool SurfacelessEGLHasWindowSurface(const SurfacelessEGLContext*) { return false; }
bool SurfacelessEGLHasSharedSurface(const SurfacelessEGLContext*) { return false; }
void* SurfacelessEGLSharedSurface(const SurfacelessEGLContext*) { return nullptr; }

// The static's initializer runs once, even with several threads calling, so repeated calls cost
// nothing. RTLD_NODELETE keeps a loaded library in the process even if every handle to it is
// closed. A library that fails to load is passed over.
void KeepEGLDriverLoaded() {
    static const bool kept = [] {
        for (const char* library : {"libEGL_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        }
        return true;
    }();
    (void)kept;
}

} // namespace vestari
