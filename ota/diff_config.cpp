#include "ota/diff_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>

#include "app/file_output.h"
#include "diffengine/diff_generate.h"
#include "diffengine/patch_files.h"
#include "image/image_package.h"
#include "image/yaml_value.h"

bool readBinaryFile(std::string path, std::vector<char>& out)
{
    out.clear();
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return false;
    // Sized once from the file's length, so an image is held once, not grown into; a
    // stream without a length is read to its end.
    const std::streamoff size = f.tellg();
    if (size < 0 || !f.seekg(0)) {
        f.clear();
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }
    out.resize(static_cast<size_t>(size));
    f.read(out.data(), size);
    out.resize(static_cast<size_t>(f.gcount()));
    return true;
}

namespace {

Status config_fail(std::string reason)
{
    return Status::failure(kDiffConfigFail, std::move(reason));
}

Status not_loaded()
{
    return config_fail("no diff parameters are loaded");
}

// Images the engine could never take are refused before they are read whole.
Status read_image(const std::string& path, std::vector<char>& out)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return config_fail("cannot read " + path);
    if (size > static_cast<uintmax_t>(kDiffMaxImage))
        return config_fail(path + " is larger than " + std::to_string(kDiffMaxImage) + " bytes");
    if (!readBinaryFile(path, out)) return config_fail("cannot read " + path);
    return Status::success();
}

}  // namespace

Status parseDiffConfig(const std::string& text, diff_param_t& out)
{
    try {
        const YAML::Node doc = YAML::Load(text);
        // An empty file is an empty configuration; anything but a map may be a package.
        if (!doc.IsMap() && !doc.IsNull()) return Status::failure(kDiffConfigNotAMap, "not a YAML map");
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
    m_param.diff_mode.clear();
}

Status DiffConfig::loadFromPackage(const std::string& path)
{
    const Status none = config_fail("no diff parameters could be read from " + path);
    try {
        ImagePackage pkg;
        if (!pkg.LoadZipFile(path, "", true) || pkg.getDiffParamKeys() == kNoDiffMap) return none;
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
    m_loaded = false;
    std::vector<char> text;
    diff_param_t param;
    Status as_file = readBinaryFile(path, text) ? parseDiffConfig(std::string(text.begin(), text.end()), param)
                                                : Status::failure(kDiffConfigNotAMap, "cannot read " + path);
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
    st.code = st.code == kDiffErrNoFit ? kDiffConfigNoFit
              : st.code == kDiffErrPieces ? kDiffConfigTooManyPieces
                                          : kDiffConfigFail;
    return st;
}

Status DiffConfig::diffFiles(const std::string& old_path, const std::string& new_path, std::string& out_path)
{
    if (out_path.empty()) out_path = "delta.patch";
    const size_t slash = out_path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::error_code ec;
        std::filesystem::create_directories(out_path.substr(0, slash), ec);
    }
    std::vector<char> old_img, new_img;
    Status st = read_image(old_path, old_img);
    if (st) st = read_image(new_path, new_img);
    if (!st) return st;
    if (!m_loaded) return not_loaded();
    // Left unset: only the patch's own pages get written, so only they cost memory.
    std::unique_ptr<char[]> out(new (std::nothrow) char[std::max(old_img.size(), new_img.size()) + 1]);
    if (!out) return config_fail("out of memory");
    int patch_len = 0;
    st = diffBuffers(old_img.data(), static_cast<int>(old_img.size()), new_img.data(), static_cast<int>(new_img.size()),
                     out.get(), &patch_len);
    if (!st) return st;
    Status written = write_output_file(out_path, reinterpret_cast<const uint8_t*>(out.get()),
                                       static_cast<size_t>(patch_len));
    if (!written) return config_fail("cannot write " + out_path + ": " + written.reason);
    return st;
}

Status DiffConfig::patchFile(const std::string& old_path, const std::string& patch_path, const std::string& new_path)
{
    if (!m_loaded) return not_loaded();
    return patch_file(old_path.c_str(), patch_path.c_str(), new_path.c_str(), m_param);
}

Status DiffConfig::testPatch(const std::string& old_path, const std::string& new_path, const std::string& patch_path)
{
    if (!m_loaded) return not_loaded();
    return test_patch_file(new_path.c_str(), old_path.c_str(), patch_path.c_str(), m_param);
}
