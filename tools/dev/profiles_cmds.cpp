// profiles commands.
#include <fmt/format.h>

#include "agent/profiles/reader.h"
#include "agent/profiles/to_json.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/fs.h"
#include "tools/dev/command.h"

namespace zt::dev {

namespace {

Registrar profiles_read({"profiles read",
                         "profiles read ARQUIVO                lê um documento de perfis (TOML, ou JSON pela extensão .json)",
                         true, {}, [](const Args& a) {
                             if (a.words.size() != 1) return fail("uso: zantor-dev profiles read ARQUIVO");
                             const std::string& path = a.words[0];
                             auto data = fs::read_file(path);
                             if (!data) return fail(fmt::format("ler {}: {}", path, data.error().text()));
                             if (!text::is_valid_utf8(*data))
                                 return fail(fmt::format("ler {}: o conteúdo não é UTF-8 válido", path));
                             auto file = profiles::read_profiles(*data, profiles::is_json_profiles_path(path));
                             if (!file) return fail(file.error());
                             fmt::print("{}\n", json::dump_pretty(profiles::to_json(*file)));
                             return 0;
                         }});

}  // namespace

}  // namespace zt::dev
