#pragma once
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace vestari::testing {

// An Xvfb of our own (1280×720 unless asked otherwise, 24 bits) with DISPLAY pointed at it for the test's life. It never resets: by
// default Xvfb starts over whenever its last client leaves, and refuses the connections that come meanwhile.
class XvfbDisplay {
public:
    // A screen of another size: "800x600", for example.
    explicit XvfbDisplay(const std::string& screen = "1280x720") {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        ProcessOptions o;
        o.executable = "/usr/bin/Xvfb";
        o.arguments = {"-displayfd", "3", "-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset",
                       "+extension", "Composite"};
        o.passDescriptors = {{fds[1], 3}};
        server_ = ChildProcess::spawn(o); // throws when xvfb is missing
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
        name_ = ":" + number;
        display_.emplace("DISPLAY", name_);
        auth_.emplace("XAUTHORITY", std::nullopt);
        // Ready once it takes a connection: on a loaded machine that can lag its announcement.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (Display* d = XOpenDisplay(name_.c_str())) {
                XCloseDisplay(d);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("Xvfb " + name_ + " takes no connection");
    }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    std::optional<ScopedEnv> display_, auth_;
};

// A plain Xlib window of a given colour, title and class, mapped until destroyed.
class FixtureWindow {
public:
    FixtureWindow(unsigned long rgb, int width, int height, const char* title, const char* className, int x = 40,
                  int y = 40) {
        // A server that has just announced itself may still refuse a connection on a loaded machine.
        for (int attempt = 0; attempt < 50 && !display_; ++attempt) {
            display_ = XOpenDisplay(nullptr);
            if (!display_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!display_) throw std::runtime_error("no X display");
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width), unsigned(height), 0, 0,
                                      rgb);
        XClassHint hint{const_cast<char*>("fixture"), const_cast<char*>(className)};
        XSetClassHint(display_, window_, &hint);
        XStoreName(display_, window_, title);
        XMapRaised(display_, window_);
        XSync(display_, False);
        // Mapped and painted before the test looks.
        for (int i = 0; i < 100; ++i) {
            XWindowAttributes a;
            XGetWindowAttributes(display_, window_, &a);
            if (a.map_state == IsViewable) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XClearWindow(display_, window_);
        XSync(display_, False);
    }
    ~FixtureWindow() {
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    std::uint64_t id() const { return window_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

} // namespace vestari::testing
