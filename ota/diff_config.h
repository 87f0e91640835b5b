// The five settings of the differential engine and the operations that run it with
// them: a patch of two buffers or two files, and applying or testing a patch file.
// Built from a diff configuration file (or an image package given in its place) or
// from a loaded package's diff settings. Every operation reports a Status: the
// result code and, on failure, one plain line for the command to print.
#pragma once

#include <string>
#include <vector>

#include "app/status.h"
#include "diffengine/diff_param.h"
#include "image/yaml_document.h"

// Result codes besides 0.
constexpr int kDiffConfigFail = -1;
constexpr int kDiffConfigNotAMap = -2;         // parseDiffConfig: no YAML map (it may be a package)
constexpr int kDiffConfigTooManyPieces = -16;  // the engine's 13
constexpr int kDiffConfigNoFit = -17;          // the engine's 11

// The settings of a diff configuration file's text: a YAML map with ram_buf,
// flash_buf, flash_sector, diff_mode and double_control, each optional (a missing
// key keeps its default); an empty text is an empty map. kDiffConfigNotAMap for text
// that is no such map, kDiffConfigFail with the key when a value does not convert or
// the map gives a key twice. Every other key of the map is put in `unknown`.
Status parseDiffConfig(const std::string& text, diff_param_t& out, std::vector<unknown_key_t>& unknown);

class DiffConfig {
public:
    // A diff configuration file; a file that is not one is read as an image package,
    // whose config.yaml must carry all five settings in its diff map.
    Status loadDiffParams(const std::string& path);
    void initFromPackage(const diff_param_t& param);
    void clear();
    const diff_param_t& params() const { return m_param; }

    // `out` holds at least the larger of the two lengths. Success with *patch_len, or
    // kDiffConfigNoFit, kDiffConfigTooManyPieces or kDiffConfigFail with the reason.
    Status diffBuffers(const char* old_buf, int old_len, const char* new_buf, int new_len, char* out, int* patch_len);
    // An empty out_path becomes "delta.patch"; its directory is made when missing.
    Status diffFiles(const std::string& old_path, const std::string& new_path, std::string& out_path);
    Status patchFile(const std::string& old_path, const std::string& patch_path, const std::string& new_path);
    Status testPatch(const std::string& old_path, const std::string& new_path, const std::string& patch_path);

private:
    Status loadFromPackage(const std::string& path);

    diff_param_t m_param;
    bool m_loaded = false;
};
