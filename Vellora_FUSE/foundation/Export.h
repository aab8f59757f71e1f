#pragma once

// Symbols the drive library offers to the app and the helper.
#define VELLORA_FUSE_EXPORT __attribute__((visibility("default")))
