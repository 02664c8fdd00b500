// The network list (INetworkListManager) and the Windows Firewall's policy (INetFwPolicy2), read
// through COM on the calling thread.
#include "platform/firewall.h"

#include <algorithm>
#include <cstring>

#include <windows.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <oleauto.h>

#include "platform/windows/com_util.h"
#include "platform/windows/win_util.h"

namespace zt::firewall {

namespace {

// The coclasses, as their documentation gives them.
constexpr GUID kClsidNetworkListManager = {0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
constexpr GUID kClsidNetFwPolicy2 = {0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};

OsError failure(HRESULT rc) { return os_error(static_cast<uint32_t>(rc)); }

// COM on this thread for the length of one call; a thread already in another apartment keeps it.
struct Apartment {
    HRESULT rc = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~Apartment() {
        if (SUCCEEDED(rc)) ::CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(rc) || rc == RPC_E_CHANGED_MODE; }
};

template <class T>
struct Ptr {
    T* p = nullptr;
    ~Ptr() { win::release(p); }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

std::string text(BSTR b) { return b ? win::narrow(std::wstring_view(b, ::SysStringLen(b))) : std::string(); }

// A BSTR out-parameter, freed after it is read.
struct OutBstr {
    BSTR b = nullptr;
    ~OutBstr() { ::SysFreeString(b); }
};

}  // namespace

OsResult<std::vector<Network>> connected_networks() {
    Apartment com;
    if (!com.usable()) return err(failure(com.rc));
    Ptr<INetworkListManager> nlm;
    HRESULT rc = ::CoCreateInstance(kClsidNetworkListManager, nullptr, CLSCTX_ALL, __uuidof(INetworkListManager), nlm.out());
    if (FAILED(rc) || !nlm.p) return err(failure(FAILED(rc) ? rc : E_POINTER));
    Ptr<IEnumNetworks> list;
    rc = nlm->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &list.p);
    if (FAILED(rc) || !list.p) return err(failure(FAILED(rc) ? rc : E_POINTER));
    std::vector<Network> out;
    for (int guard = 0; guard < 256; ++guard) {
        Ptr<INetwork> n;
        ULONG got = 0;
        rc = list->Next(1, &n.p, &got);
        if (FAILED(rc)) return err(failure(rc));
        if (rc != S_OK || got == 0 || !n.p) break;
        Network w;
        OutBstr name;
        if (SUCCEEDED(n->GetName(&name.b))) w.name = text(name.b);
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
        rc = n->GetCategory(&category);
        if (FAILED(rc)) return err(failure(rc));
        w.category = static_cast<uint32_t>(category);
        // The interfaces it is reached on; several connections may share one adapter. A failure
        // here leaves them unknown, not the network.
        Ptr<IEnumNetworkConnections> conexoes;
        if (SUCCEEDED(n->GetNetworkConnections(&conexoes.p)) && conexoes.p) {
            for (int each = 0; each < 64; ++each) {
                Ptr<INetworkConnection> c;
                ULONG veio = 0;
                if (conexoes->Next(1, &c.p, &veio) != S_OK || veio == 0 || !c.p) break;
                GUID id{};
                if (FAILED(c->GetAdapterId(&id))) continue;
                std::array<uint8_t, 16> b{};
                std::memcpy(b.data(), &id, sizeof id);
                if (b == std::array<uint8_t, 16>{}) continue;  // no adapter named
                if (std::find(w.adapters.begin(), w.adapters.end(), b) == w.adapters.end()) w.adapters.push_back(b);
            }
        }
        out.push_back(std::move(w));
    }
    return out;
}

OsResult<Policy> policy() {
    Apartment com;
    if (!com.usable()) return err(failure(com.rc));
    Ptr<INetFwPolicy2> fw;
    HRESULT rc = ::CoCreateInstance(kClsidNetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2), fw.out());
    if (FAILED(rc) || !fw.p) return err(failure(FAILED(rc) ? rc : E_POINTER));
    Policy p;
    long current = 0;
    rc = fw->get_CurrentProfileTypes(&current);
    if (FAILED(rc)) return err(failure(rc));
    p.current_profiles = static_cast<uint32_t>(current);
    // One profile type at a time: CurrentProfileTypes may hold several.
    for (uint32_t type : {kProfileDomain, kProfilePrivate, kProfilePublic}) {
        if ((p.current_profiles & type) == 0) continue;
        const auto t = static_cast<NET_FW_PROFILE_TYPE2>(type);
        Profile f;
        f.type = type;
        VARIANT_BOOL on = VARIANT_TRUE, block = VARIANT_FALSE;
        NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
        if (FAILED(rc = fw->get_FirewallEnabled(t, &on))) return err(failure(rc));
        if (FAILED(rc = fw->get_BlockAllInboundTraffic(t, &block))) return err(failure(rc));
        if (FAILED(rc = fw->get_DefaultInboundAction(t, &action))) return err(failure(rc));
        f.enabled = on != VARIANT_FALSE;
        f.block_all_inbound = block != VARIANT_FALSE;
        f.default_inbound_allow = action == NET_FW_ACTION_ALLOW;
        p.profiles.push_back(f);
    }
    Ptr<INetFwRules> rules;
    rc = fw->get_Rules(&rules.p);
    if (FAILED(rc) || !rules.p) return err(failure(FAILED(rc) ? rc : E_POINTER));
    Ptr<IUnknown> unknown;
    rc = rules->get__NewEnum(&unknown.p);
    if (FAILED(rc) || !unknown.p) return err(failure(FAILED(rc) ? rc : E_POINTER));
    Ptr<IEnumVARIANT> each;
    rc = unknown->QueryInterface(__uuidof(IEnumVARIANT), each.out());
    if (FAILED(rc) || !each.p) return err(failure(FAILED(rc) ? rc : E_POINTER));
    for (int guard = 0; guard < 100000; ++guard) {
        win::Variant item;
        ULONG got = 0;
        rc = each->Next(1, &item.v, &got);
        if (FAILED(rc)) return err(failure(rc));
        if (rc != S_OK || got == 0) break;
        if (item.v.vt != VT_DISPATCH || !item.v.pdispVal) continue;
        Ptr<INetFwRule> r;
        if (FAILED(item.v.pdispVal->QueryInterface(__uuidof(INetFwRule), r.out())) || !r.p) continue;
        NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_IN;
        if (FAILED(r->get_Direction(&direction)) || direction != NET_FW_RULE_DIR_IN) continue;
        Rule rule;
        OutBstr name, app, ports;
        if (SUCCEEDED(r->get_Name(&name.b))) rule.name = text(name.b);
        if (SUCCEEDED(r->get_ApplicationName(&app.b))) rule.application = text(app.b);
        rule.local_ports = SUCCEEDED(r->get_LocalPorts(&ports.b)) && ports.b ? text(ports.b) : std::string("*");
        long protocol = kProtocolAny, profiles = static_cast<long>(kProfileAll);
        VARIANT_BOOL enabled = VARIANT_FALSE;
        NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
        if (FAILED(r->get_Protocol(&protocol)) || FAILED(r->get_Enabled(&enabled)) || FAILED(r->get_Action(&action)) ||
            FAILED(r->get_Profiles(&profiles)))
            continue;
        rule.protocol = static_cast<int32_t>(protocol);
        rule.enabled = enabled != VARIANT_FALSE;
        rule.allow = action == NET_FW_ACTION_ALLOW;
        rule.profiles = static_cast<uint32_t>(profiles);
        p.rules.push_back(std::move(rule));
    }
    return p;
}

}  // namespace zt::firewall
