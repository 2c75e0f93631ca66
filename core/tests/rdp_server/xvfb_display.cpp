/*
 * Runs Xvfb as a background process and paints its root window over a short-lived Xlib connection.
 * The display name exists only after start() has read the number from the pipe, which is also the
 * sign that the server is up.
 */
#include "rdp_server/xvfb_display.hpp"

#include <X11/Xlib.h>

#include <chrono>

namespace talvik::testing {

namespace {

// The descriptor on which Xvfb writes the display number it took.
constexpr int display_descriptor = 3;
constexpr auto start_limit = std::chrono::seconds(30);

}  // namespace

Result<std::unique_ptr<XvfbDisplay>, std::string> XvfbDisplay::start(std::uint16_t width,
                                                                     std::uint16_t height) {
    std::unique_ptr<XvfbDisplay> display(new XvfbDisplay());
    display->width_ = width;
    display->height_ = height;
    BackgroundProcessOptions options;
    // With -noreset the server keeps its state when the last client leaves. fill_screen
    // disconnects right after painting, and a reset would bring back the black root of -br.
    options.argv = {
        "Xvfb",      "-displayfd", std::to_string(display_descriptor),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-br",
        "-noreset"};
    options.log_file = display->folder_ / "xvfb.log";
    options.pipe_descriptor = display_descriptor;
    auto process = BackgroundProcess::start(options);
    if (!process) {
        return fail(process.error());
    }
    display->process_ = std::move(*process);
    auto number = display->process_->read_pipe_line(start_limit);
    if (!number) {
        return fail("Xvfb did not start: " + number.error());
    }
    // The pipe carries the bare number: "99" becomes ":99".
    display->display_ = ":" + *number;
    return display;
}

Result<void, std::string> XvfbDisplay::fill_screen(std::uint32_t color) const {
    Display* connection = XOpenDisplay(display_.c_str());
    if (connection == nullptr) {
        return fail("cannot open display " + display_);
    }
    const Window root = DefaultRootWindow(connection);
    // The screen is TrueColor at 24 bits: a pixel value is the colour itself.
    XSetWindowBackground(connection, root, color);
    // Setting the background changes no pixel by itself; clearing the window paints it.
    XClearWindow(connection, root);
    // Waits until the server has processed both requests, so the colour is there on return.
    XSync(connection, False);
    XCloseDisplay(connection);
    return {};
}

}  // namespace talvik::testing
