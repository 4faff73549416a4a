#pragma once

#include "host/common/AssetServer.h"

namespace orvalia::test {

// A small built page as the asset table holds it: stored as is.
inline constexpr unsigned char TEST_PAGE_INDEX[] = "<!doctype html><title>RED Orvalia</title>";
inline constexpr unsigned char TEST_PAGE_SCRIPT[] = "console.log(1)";
inline constexpr host::EmbeddedAsset TEST_PAGE_ASSETS[] = {
    {"/index.html", "text/html", TEST_PAGE_INDEX, sizeof TEST_PAGE_INDEX - 1,
     sizeof TEST_PAGE_INDEX - 1},
    {"/assets/app.js", "text/javascript", TEST_PAGE_SCRIPT, sizeof TEST_PAGE_SCRIPT - 1,
     sizeof TEST_PAGE_SCRIPT - 1},
};

}  // namespace orvalia::test
