#pragma once

// A virtual X display for the programs a test runs beside itself (FreeRDP's shadow server,
// xfreerdp): Xvfb on a display number it picks itself (-displayfd), local connections only, a
// black root window. Stopped when the object goes away.

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "rdp_server/background_process.hpp"
#include "support/temp_folder.hpp"

namespace talvik::testing {

class XvfbDisplay {
  public:
    static Result<std::unique_ptr<XvfbDisplay>, std::string> start(std::uint16_t width = 1024,
                                                                   std::uint16_t height = 768);

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay() = default;

    // The DISPLAY value, ":<number>".
    const std::string& display() const { return display_; }
    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    std::string log() const { return process_->log(); }

    // Paints the whole root window in one colour (0xRRGGBB), so that a shadow of this display
    // has known pixels.
    Result<void, std::string> fill_screen(std::uint32_t color) const;

  private:
    XvfbDisplay() = default;

    TempFolder folder_{"talvik-xvfb-"};
    std::unique_ptr<BackgroundProcess> process_;
    std::string display_;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
};

}  // namespace talvik::testing
