// The five settings of the differential engine and the operations that run it with
// them: a patch of two buffers or two files, and applying or testing a patch file.
// Built from a diff configuration file (or an image package given in its place) or
// from a loaded package's diff settings.
#pragma once

#include <string>
#include <vector>

#include "image/package_records.h"

// Results of diffBuffers and diffFiles besides 0.
constexpr int kDiffConfigTooManyPieces = -16;  // the engine's 13
constexpr int kDiffConfigNoFit = -17;          // the engine's 11

class DiffConfig {
public:
    DiffConfig();

    // A YAML map with ram_buf, flash_buf, flash_sector, diff_mode and double_control;
    // a missing key keeps its default. A file that is not such a map is read as an
    // image package, whose config.yaml must carry all five in its diff map.
    void loadDiffParams(const std::string& path);
    void initFromPackage(const diff_param_t& param);
    void clear();
    bool isLoaded() const { return m_loaded; }

    // `out` holds at least the larger of the two lengths. 0 with *patch_len, or
    // kDiffConfigNoFit, kDiffConfigTooManyPieces or -1.
    int diffBuffers(const char* old_buf, int old_len, const char* new_buf, int new_len, char* out, int* patch_len);
    // An empty out_path becomes "delta.patch"; its directory is made when missing.
    int diffFiles(const std::string& old_path, const std::string& new_path, std::string& out_path);
    bool patchFile(const std::string& old_path, const std::string& patch_path, const std::string& new_path);
    bool testPatch(const std::string& old_path, const std::string& new_path, const std::string& patch_path);

private:
    void setParams(const diff_param_t& param);
    bool loadConfigFile(const std::string& path);
    void loadFromPackage(const std::string& path);

    int m_ramBuf;
    int m_flashBuf;
    int m_flashSector;
    std::string m_diffMode;
    int m_doubleControl;
    bool m_loaded = false;
};

// The whole file in binary; a file that cannot be opened leaves `out` empty.
bool readBinaryFile(std::string path, std::vector<char>& out);
