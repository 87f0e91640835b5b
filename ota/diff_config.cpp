/*
 * Loads the differential engine's settings and runs the engine with them. loadDiffParams first
 * reads the path as a YAML diff configuration and, when that fails, as an image package whose diff
 * map must hold every setting. initFromPackage is the only place m_loaded is set; loadDiffParams
 * clears it before trying and clear() clears it afterwards, so callers load, run one operation,
 * then clear. Every operation refuses to run while m_loaded is false. diffFiles reads both images
 * whole after a size check, lets diffBuffers fill a buffer as large as the larger image plus one
 * byte, and writes the patch out.
 */
#include "ota/diff_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "diffengine/diff_generate.h"
#include "diffengine/patch_files.h"
#include "image/image_package.h"
#include "image/yaml_document.h"
#include "image/yaml_value.h"

namespace {

Status config_fail(std::string reason)
{
    // Every configuration failure shares kDiffConfigFail; the reason is the single line the
    // command prints.
    return Status::failure(kDiffConfigFail, std::move(reason));
}

Status not_loaded()
{
    return config_fail("no diff parameters are loaded");
}

// Images the engine could never take are refused before they are read whole.
Status read_image(const std::string& path, std::vector<uint8_t>& out)
{
    std::error_code ec;
    // The error_code form of file_size turns a missing or unreadable path into a Status instead of
    // an exception.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return config_fail("cannot read " + path);
    // The size is checked before ReadFileToVector, so an image above kDiffMaxImage is never loaded
    // into memory.
    if (size > static_cast<uintmax_t>(kDiffMaxImage))
        return config_fail(path + " is larger than " + std::to_string(kDiffMaxImage) + " bytes");
    if (!ReadFileToVector(path, out)) return config_fail("cannot read " + path);
    return Status::success();
}

}  // namespace

Status parseDiffConfig(const std::string& text, diff_param_t& out, std::vector<unknown_key_t>& unknown)
{
    YAML::Node doc;
    Status read = load_yaml_document(text, doc);
    // A repeated key makes the text a broken configuration rather than something that might be a
    // package, so loadDiffParams keeps this reason and appends it to the package failure.
    if (read.code == kYamlRepeatedKey) return config_fail(read.reason);
    // An empty file is an empty configuration; anything but a map may be a package.
    if (!read || (!doc.IsMap() && !doc.IsNull())) return Status::failure(kDiffConfigNotAMap, "not a YAML map");
    // note_unknown_keys and readDiffParam can throw YamlValueError for a value that does not
    // convert; any other exception is taken to mean the text is not YAML.
    try {
        note_unknown_keys(doc, kDiffParamKeys, "at the top level", unknown);
        // The map is read into a local copy and copied to `out` only after all of it has
        // converted, so a failed parse leaves `out` unchanged.
        diff_param_t param;
        readDiffParam(doc, param);
        out = param;
        return Status::success();
    } catch (const YamlValueError& e) {
        return config_fail(e.what());
    } catch (const std::exception&) {
        return Status::failure(kDiffConfigNotAMap, "not YAML");
    }
}

void DiffConfig::initFromPackage(const diff_param_t& param)
{
    m_param = param;
    m_loaded = true;
}

void DiffConfig::clear()
{
    m_loaded = false;
    // Only the flag and diff_mode are reset; the other fields stay in place but cannot be used,
    // because every operation checks m_loaded first.
    m_param.diff_mode.clear();
}

Status DiffConfig::loadFromPackage(const std::string& path)
{
    // One reason covers an unreadable zip, a package with no diff map and any exception thrown
    // while loading.
    const Status none = config_fail("no diff parameters could be read from " + path);
    try {
        ImagePackage pkg;
        if (!pkg.LoadZipFile(path, "", true) || pkg.getDiffParamKeys() == kNoDiffMap) return none;
        // A diff map that carries some settings but not all five is refused, instead of filling
        // the gaps with defaults.
        if (pkg.getDiffParamKeys() != kAllDiffKeys) return config_fail("[ERROR]diff parameters maybe missing...");
        initFromPackage(pkg.getDiffParam());
        return Status::success();
    } catch (const std::exception&) {
        return none;
    }
}

Status DiffConfig::loadDiffParams(const std::string& path)
{
    printf("load:%s\n", path.c_str());
    // Reset first, so that a failed load cannot leave earlier settings usable.
    m_loaded = false;
    std::vector<uint8_t> text;
    diff_param_t param;
    std::vector<unknown_key_t> unknown;
    Status as_file = ReadFileToVector(path, text)
                         ? parseDiffConfig(std::string(text.begin(), text.end()), param, unknown)
                         : Status::failure(kDiffConfigNotAMap, "cannot read " + path);
    // Warnings for unknown keys are printed even when the load then fails or falls back to the
    // package.
    for (const unknown_key_t& note : unknown) MSG_WARN("%s line %d: %s", path.c_str(), note.line, note.text.c_str());
    if (as_file) {
        initFromPackage(param);
        return as_file;
    }
    Status as_package = loadFromPackage(path);
    // A configuration map with a value that does not convert says which one.
    if (!as_package && as_file.code != kDiffConfigNotAMap) as_package.reason += ": " + as_file.reason;
    return as_package;
}

Status DiffConfig::diffBuffers(const char* old_buf, int old_len, const char* new_buf, int new_len, char* out,
                               int* patch_len)
{
    if (!m_loaded) return not_loaded();
    int size = 0;
    Status st = diff_make_patch(reinterpret_cast<const uint8_t*>(old_buf), old_len,
                                reinterpret_cast<const uint8_t*>(new_buf), new_len, reinterpret_cast<uint8_t*>(out),
                                m_param, &size);
    if (st) {
        *patch_len = size;
        return st;
    }
    // The engine's no-fit and too-many-pieces codes become this module's own codes, and any other
    // engine failure becomes kDiffConfigFail. The engine's reason is kept.
    st.code = st.code == kDiffErrNoFit ? kDiffConfigNoFit
              : st.code == kDiffErrPieces ? kDiffConfigTooManyPieces
                                          : kDiffConfigFail;
    return st;
}

Status DiffConfig::diffFiles(const std::string& old_path, const std::string& new_path, std::string& out_path)
{
    // out_path is taken by reference, so the caller sees the default name that was chosen.
    if (out_path.empty()) out_path = "delta.patch";
    // A folder that cannot be made shows as the patch that cannot be written.
    const std::string folder = parent_folder(out_path);
    // make_folders' result is ignored; a folder that could not be made shows up later as a write
    // failure.
    if (!folder.empty()) make_folders(folder);
    std::vector<uint8_t> old_img, new_img;
    Status st = read_image(old_path, old_img);
    if (st) st = read_image(new_path, new_img);
    if (!st) return st;
    // Both images are read before this check, so an unreadable or oversized image is reported
    // ahead of missing settings.
    if (!m_loaded) return not_loaded();
    // Left unset: only the patch's own pages get written, so only they cost memory.
    std::unique_ptr<char[]> out(new (std::nothrow) char[std::max(old_img.size(), new_img.size()) + 1]);
    if (!out) return config_fail("out of memory");
    int patch_len = 0;
    // read_image has already capped both lengths at kDiffMaxImage before they are narrowed to int
    // here.
    st = diffBuffers(reinterpret_cast<const char*>(old_img.data()), static_cast<int>(old_img.size()),
                     reinterpret_cast<const char*>(new_img.data()), static_cast<int>(new_img.size()), out.get(),
                     &patch_len);
    if (!st) return st;
    Status written = write_output_file(out_path, reinterpret_cast<const uint8_t*>(out.get()),
                                       static_cast<size_t>(patch_len));
    // The writer's own reason is appended after the path.
    if (!written) return config_fail("cannot write " + out_path + ": " + written.reason);
    return st;
}

Status DiffConfig::patchFile(const std::string& old_path, const std::string& patch_path, const std::string& new_path)
{
    if (!m_loaded) return not_loaded();
    return patch_file_fun(old_path.c_str(), patch_path.c_str(), new_path.c_str(), m_param);
}

Status DiffConfig::testPatch(const std::string& old_path, const std::string& new_path, const std::string& patch_path)
{
    if (!m_loaded) return not_loaded();
    // test_patch_file_fun takes the new path first and the old path second, the reverse of this
    // method's parameter order.
    return test_patch_file_fun(new_path.c_str(), old_path.c_str(), patch_path.c_str(), m_param);
}
