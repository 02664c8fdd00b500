// profiles commands.
#include <fmt/format.h>

#include "agent/profiles/builtin.h"
#include "agent/profiles/inherit.h"
#include "agent/profiles/reader.h"
#include "agent/profiles/to_json.h"
#include "agent/profiles/validate.h"
#include "common/json.h"
#include "tools/dev/command.h"
#include "tools/dev/profile_args.h"

namespace zt::dev {

namespace {

Registrar profiles_read({"profiles read",
                         "profiles read ARQUIVO                lê um documento de perfis (TOML, ou JSON pela extensão .json)",
                         true, {}, [](const Args& a) {
                             if (a.words.size() != 1) return fail("uso: zantor-dev profiles read ARQUIVO");
                             const std::string& path = a.words[0];
                             auto data = profiles::read_profiles_text(path);
                             if (!data) return fail(data.error());
                             auto file = profiles::read_profiles(*data, profiles::is_json_profiles_path(path));
                             if (!file) return fail(file.error());
                             fmt::print("{}\n", json::dump_pretty(profiles::to_json(*file)));
                             return 0;
                         }});

Registrar profiles_check({"profiles check",
                          "profiles check ARQUIVO               carrega e valida um documento de perfis como o otimizador",
                          true, {}, [](const Args& a) {
                              if (a.words.size() != 1) return fail("uso: zantor-dev profiles check ARQUIVO");
                              auto file = load_user_file(a.words[0]);
                              if (!file) return fail(file.error());
                              fmt::print("ok\n");
                              return 0;
                          }});

Registrar profiles_resolve(
    {"profiles resolve",
     "profiles resolve (--builtin ID | ARQUIVO ID)  mostra o perfil resolvido (com herança) em JSON", true,
     {"builtin"}, [](const Args& a) {
         auto chosen = choose_profile(a, "uso: zantor-dev profiles resolve (--builtin ID | ARQUIVO ID)");
         if (!chosen) return fail(chosen.error());
         const auto* resolved = &chosen->profile;
         fmt::print("{}\n", json::dump_pretty(profiles::to_json(*resolved)));
         return 0;
     }});

}  // namespace

}  // namespace zt::dev
