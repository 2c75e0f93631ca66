#pragma once

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.

#include <filesystem>
#include <string_view>

namespace talvik::testing {

class TempFolder {
  public:
    // `prefix` names the folder ("<prefix>XXXXXX"), which helps when one is left behind.
    explicit TempFolder(std::string_view prefix = "talvik-test-");
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace talvik::testing
