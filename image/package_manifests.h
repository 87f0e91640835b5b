// The partitions of a package that the tool builds from the package itself: the image
// and boot manifests ("imtb", "bmtb"), the OTP image ("otp") and the public-key list
// ("pkey"). Each pass that builds one stores its image and parses config.yaml again.
#pragma once

#include <string>

#include "image/image_package.h"

struct mtb_request_t {
    std::string image_version;  // the version the manifests carry
    // With a key serial number the images and manifests are signed by the signing
    // service at `url`, whose key is the RSA modulus `pubkey_hex` (256 or 512 digits);
    // without one, locally with the built-in key.
    std::string key_sn;
    std::string url;
    std::string pubkey_hex;
};

// Signs every partition image, then builds the manifests of the package's manifest
// version.
bool GeneratedMTB(ImagePackage& package, const mtb_request_t& request);

struct mtb_common_request_t {
    std::string image_version;
    std::string key_name;  // the key that signs the manifests; empty: def_otp
};

// The manifests of version 4 (any other version: a line saying so, nothing built).
bool GeneratedMTBCommon(ImagePackage& package, const mtb_common_request_t& request);
// True when GeneratedMTBCommon can sign the manifests with the request's key; else
// false after a line saying why. Version 4 takes RSA keys only.
bool checkManifestKey(ImagePackage& package, const mtb_common_request_t& request);

// The OTP image rebuilt from the package's otp image and config.yaml's `otp` entries.
bool RebuildOTPFile(ImagePackage& package);
// The pkey list of every key in the package's key list but the built-in one.
bool GeneratePKeyFile(ImagePackage& package);
