#include "ota/diff_config.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "diffengine/diff_generate.h"
#include "diffengine/engine_state.h"
#include "app/file_output.h"
#include "diffengine/patch_apply.h"
#include "image/image_package.h"
#include "image/yaml_value.h"

bool readBinaryFile(std::string path, std::vector<char>& out)
{
    out.clear();
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

DiffConfig::DiffConfig()
{
    setParams(diff_param_t{});
}

void DiffConfig::setParams(const diff_param_t& param)
{
    m_ramBuf = param.ram_buf;
    m_flashBuf = param.flash_buf;
    m_flashSector = param.flash_sector;
    m_diffMode = param.diff_mode;
    m_doubleControl = param.double_control;
}

void DiffConfig::initFromPackage(const diff_param_t& param)
{
    setParams(param);
    m_loaded = true;
}

void DiffConfig::clear()
{
    m_loaded = false;
    m_diffMode.clear();
}

bool DiffConfig::loadConfigFile(const std::string& path)
{
    try {
        YAML::Node doc = YAML::LoadFile(path);
        // An empty file is an empty configuration; anything but a map may be a package.
        if (!doc.IsMap() && !doc.IsNull()) return false;
        diff_param_t param;
        getYamlValue(doc, "ram_buf", param.ram_buf);
        getYamlValue(doc, "flash_buf", param.flash_buf);
        getYamlValue(doc, "flash_sector", param.flash_sector);
        getYamlValue(doc, "diff_mode", param.diff_mode);
        getYamlValue(doc, "double_control", param.double_control);
        initFromPackage(param);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DiffConfig::loadFromPackage(const std::string& path)
{
    try {
        ImagePackage pkg;
        std::vector<uint8_t> text;
        if (!pkg.LoadZipFile(path, "", false) || !pkg.getFile("config.yaml", text)) return;
        YAML::Node doc = YAML::Load(std::string(text.begin(), text.end()));
        if (!doc.IsDefined() || !doc.IsMap() || !doc["diff"] || !doc["diff"].IsMap()) return;
        const YAML::Node diff = doc["diff"];
        diff_param_t param;
        bool all = getYamlValue(diff, "ram_buf", param.ram_buf) && getYamlValue(diff, "flash_buf", param.flash_buf) &&
                   getYamlValue(diff, "flash_sector", param.flash_sector) &&
                   getYamlValue(diff, "diff_mode", param.diff_mode) &&
                   getYamlValue(diff, "double_control", param.double_control);
        if (!all) {
            printf("[ERROR]diff parameters maybe missing...\n");
            return;
        }
        initFromPackage(param);
    } catch (const std::exception&) {
        m_loaded = false;
    }
}

void DiffConfig::loadDiffParams(const std::string& path)
{
    printf("load:%s\n", path.c_str());
    m_loaded = false;
    if (!loadConfigFile(path)) loadFromPackage(path);
    if (!m_loaded) printf("no diff parameters could be read from %s\n", path.c_str());
}

int DiffConfig::diffBuffers(const char* old_buf, int old_len, const char* new_buf, int new_len, char* out,
                            int* patch_len)
{
    if (!m_loaded) return -1;
    int err = 0;
    diff_ctx_t* ctx = diff_create(reinterpret_cast<const uint8_t*>(old_buf), old_len,
                                  reinterpret_cast<const uint8_t*>(new_buf), new_len, reinterpret_cast<uint8_t*>(out),
                                  m_ramBuf, m_flashBuf, m_flashSector, m_diffMode.c_str(), m_doubleControl, &err);
    int rc = err;
    if (err == 0) {
        int size = 0;
        rc = diff_run(ctx, &size);
        if (rc == 0) *patch_len = size;
    }
    diff_free(ctx);
    if (rc == 0) return 0;
    if (rc == kDiffErrNoFit) return kDiffConfigNoFit;
    if (rc == kDiffErrPieces) return kDiffConfigTooManyPieces;
    return -1;
}

namespace {

// Images the engine could never take are refused before they are read whole.
bool read_image(const std::string& path, std::vector<char>& out)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        printf("cannot read %s\n", path.c_str());
        return false;
    }
    if (size > static_cast<uintmax_t>(kDiffMaxImage)) {
        printf("%s is larger than %ld bytes\n", path.c_str(), static_cast<long>(kDiffMaxImage));
        return false;
    }
    if (!readBinaryFile(path, out)) {
        printf("cannot read %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int DiffConfig::diffFiles(const std::string& old_path, const std::string& new_path, std::string& out_path)
{
    if (out_path.empty()) out_path = "delta.patch";
    const size_t slash = out_path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::error_code ec;
        std::filesystem::create_directories(out_path.substr(0, slash), ec);
    }
    std::vector<char> old_img, new_img;
    if (!read_image(old_path, old_img) || !read_image(new_path, new_img)) return -1;
    std::vector<char> out(std::max(old_img.size(), new_img.size()) + 1);
    if (!m_loaded) return -1;
    int patch_len = 0;
    int rc = diffBuffers(old_img.data(), static_cast<int>(old_img.size()), new_img.data(),
                         static_cast<int>(new_img.size()), out.data(), &patch_len);
    if (rc != 0) return rc;
    if (write_file_atomic(out_path.c_str(), reinterpret_cast<const uint8_t*>(out.data()),
                          static_cast<size_t>(patch_len)) != 0) {
        printf("cannot write %s\n", out_path.c_str());
        return -1;
    }
    return 0;
}

bool DiffConfig::patchFile(const std::string& old_path, const std::string& patch_path, const std::string& new_path)
{
    if (!m_loaded) return false;
    // A patch made with the raised limits is applied with them.
    diff_set_double_control(m_doubleControl);
    return patch_file_fun(old_path.c_str(), patch_path.c_str(), new_path.c_str(), m_ramBuf, m_flashSector,
                          m_flashBuf) == 0;
}

bool DiffConfig::testPatch(const std::string& old_path, const std::string& new_path, const std::string& patch_path)
{
    if (!m_loaded) return false;
    diff_set_double_control(m_doubleControl);
    return test_patch_file_fun(new_path.c_str(), old_path.c_str(), patch_path.c_str(), m_ramBuf, m_flashSector,
                               m_flashBuf) == 0;
}
