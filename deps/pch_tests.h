// Precompiled for the test executables: what nearly every test unit reads. (No test uses
// GoogleMock yet; add <gmock/gmock.h> here with the first that does: it is as large as GoogleTest.)
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
