// Share links with the outbound each must become, and malformed links with
// the message each must fail with. Shared by the link and document tests.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

namespace embedded_vpn_config_test {

inline const char* const formatMessage = "Профиль подключения имеет неподдерживаемый формат.";
inline const char* const schemeMessage = "Этот тип профиля пока не поддерживается встроенным подключением.";
inline const char* const incompleteMessage = "Профиль неполный.";

struct LinkCase {
    std::string name;
    std::string link;
    std::string outbound;  // compact JSON, tag "t"
};

struct MalformedLinkCase {
    std::string name;
    std::string link;
    std::string message;
};

inline std::string vmessLink(const std::string& payload, bool urlSafeUnpadded = false) {
    const auto options = urlSafeUnpadded ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
                                         : QByteArray::Base64Encoding;
    return "vmess://" + QByteArray::fromStdString(payload).toBase64(options).toStdString();
}

inline const std::string vlessHead = R"({"type":"vless","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns",)";
inline const std::string tuicHead = R"({"type":"tuic","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns",)";
inline const std::string ssHead = R"({"type":"shadowsocks","tag":"t","server":"h.example","server_port":8388,"domain_resolver":"bootstrap-dns",)";
inline const std::string hy2Head = R"({"type":"hysteria2","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns",)";
inline const std::string vmessHead = R"({"type":"vmess","tag":"t","server":"h","server_port":443,"uuid":"u",)";
// A REALITY public key as panels publish it: 32 bytes, URL-safe, unpadded.
inline const std::string realityKey = "SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc";
inline const std::string tuicUuid = "b2a0f2e8-5c3d-4e1f-8a7b-9c6d5e4f3a21";
// Shadowsocks 2022 keys of 16 and 32 bytes in padded standard Base64.
inline const std::string ssKey16 = "MDEyMzQ1Njc4OWFiY2RlZg==";
inline const std::string ssKey32 = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";

inline std::vector<LinkCase> supportedLinks() {
    return {
        {"vless_reality_full",
         "vless://11111111-2222-3333-4444-555555555555@Node.EXAMPLE.com:443?encryption=none&security=reality&sni=www.microsoft.com&fp=chrome&pbk=" + realityKey + "&sid=ab12&flow=xtls-rprx-vision&type=tcp#Node%201",
         R"({"type":"vless","tag":"t","server":"node.example.com","server_port":443,"domain_resolver":"bootstrap-dns","uuid":"11111111-2222-3333-4444-555555555555","flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.microsoft.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":")" + realityKey + R"(","short_id":"ab12"}}})"},
        // REALITY runs over uTLS only: without fp it gets Chrome's.
        {"vless_reality_empty_sid_without_fp_is_chrome", "vless://u@h.example:443?security=reality&pbk=" + realityKey + "&sid=",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":")" + realityKey + R"("}}})"},
        {"vless_reality_without_pbk_has_no_reality", "vless://u@h.example:443?security=reality&sid=ab",
         vlessHead + R"("uuid":"u","tls":{"enabled":true}})"},
        {"vless_security_none_type_tcp_flow_none", "vless://u@h.example:443?security=none&type=tcp&flow=none&sni=ignored",
         vlessHead + R"("uuid":"u"})"},
        {"vless_no_query", "vless://u@h.example:443", vlessHead + R"("uuid":"u"})"},
        {"vless_tls_ws_case_insensitive",
         "vless://u@h.example:443?security=TLS&type=WS&path=%2Fws%3Fed%3D2048&host=cdn.example&allowInsecure=1",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"insecure":true},"transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example"},"max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        {"vless_type_tcp_in_capitals_has_no_transport", "vless://u@h.example:443?type=TCP",
         vlessHead + R"("uuid":"u"})"},
        {"vless_grpc", "vless://u@h.example:443?security=tls&sni=s&type=grpc&serviceName=svc",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"server_name":"s"},"transport":{"type":"grpc","service_name":"svc"}})"},
        {"vless_allow_insecure_true_in_any_case", "vless://u@h.example:443?security=tls&allowInsecure=TRUE",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"insecure":true}})"},
        {"vless_allow_insecure_other_values_keep_checks", "vless://u@h.example:443?security=tls&allowInsecure=yes&insecure=0",
         vlessHead + R"("uuid":"u","tls":{"enabled":true}})"},
        {"vless_form_decoding_and_last_value",
         "vless://u@h.example:443?security=tls&sni=first&sni=second&type=ws&path=%2Fa+b%2Bc",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"server_name":"second"},"transport":{"type":"ws","path":"/a b+c"}})"},
        {"vless_user_info_plus_stays_and_is_trimmed", "vless://%20ab%2Bc+d%09@h.example:443",
         vlessHead + R"("uuid":"ab+c+d"})"},
        {"vless_capital_scheme_and_blanks_around", "  VLESS://u@H.example:443\n", vlessHead + R"("uuid":"u"})"},
        {"vless_mixed_case_scheme", "Vless://u@h.example:443", vlessHead + R"("uuid":"u"})"},
        {"vless_escaped_host", "vless://u@h.ex%41mple:443", vlessHead + R"("uuid":"u"})"},
        {"vless_ipv6_host", "vless://u@[2001:DB8::1]:8443",
         R"({"type":"vless","tag":"t","server":"2001:db8::1","server_port":8443,"domain_resolver":"bootstrap-dns","uuid":"u"})"},
        {"vless_ipv6_with_ipv4_tail", "vless://u@[::FFFF:192.0.2.1]:1",
         R"({"type":"vless","tag":"t","server":"::ffff:192.0.2.1","server_port":1,"domain_resolver":"bootstrap-dns","uuid":"u"})"},
        {"vless_port_65535", "vless://u@h.example:65535/",
         R"({"type":"vless","tag":"t","server":"h.example","server_port":65535,"domain_resolver":"bootstrap-dns","uuid":"u"})"},

        // Values with a standard equivalent the runtime takes, converted.
        {"vless_h2_is_http_over_tls", "vless://u@h.example:443?type=h2&host=a.example,%20b.example&path=/h2",
         vlessHead + R"("uuid":"u","tls":{"enabled":true},"transport":{"type":"http","host":["a.example","b.example"],"path":"/h2"}})"},
        {"vless_http_without_tls_stays_plain", "vless://u@h.example:443?type=http&host=a.example&path=/p",
         vlessHead + R"("uuid":"u","transport":{"type":"http","host":["a.example"],"path":"/p"}})"},
        {"vless_grpc_path_as_service_name_without_host",
         "vless://u@h.example:443?security=tls&type=grpc&path=svc&host=cdn.example&mode=multi",
         vlessHead + R"("uuid":"u","tls":{"enabled":true},"transport":{"type":"grpc","service_name":"svc"}})"},
        {"vless_grpc_service_name_wins_over_path", "vless://u@h.example:443?type=grpc&serviceName=svc&path=other",
         vlessHead + R"("uuid":"u","transport":{"type":"grpc","service_name":"svc"}})"},
        {"vless_httpupgrade_without_early_data_query",
         "vless://u@h.example:443?security=tls&type=httpupgrade&host=cdn.example&path=%2Fup%3Fed%3D2048",
         vlessHead + R"("uuid":"u","tls":{"enabled":true},"transport":{"type":"httpupgrade","host":"cdn.example","path":"/up"}})"},
        {"vless_quic_runs_over_tls", "vless://u@h.example:443?security=none&type=quic",
         vlessHead + R"("uuid":"u","tls":{"enabled":true},"transport":{"type":"quic"}})"},
        {"vless_quic_takes_no_fingerprint", "vless://u@h.example:443?security=tls&type=quic&fp=chrome&sni=s",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"server_name":"s"},"transport":{"type":"quic"}})"},
        {"vless_type_raw_is_tcp", "vless://u@h.example:443?type=raw&headerType=none", vlessHead + R"("uuid":"u"})"},
        {"vless_ws_early_data_keeps_the_rest_of_the_path_query", "vless://u@h.example:443?type=ws&path=%2Fws%3Fx%3D1%26ed%3D4096%26bare%26e%3D",
         vlessHead + R"("uuid":"u","transport":{"type":"ws","path":"/ws?x=1&bare&e=","max_early_data":4096,"early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        {"vless_ws_early_data_not_a_number_is_dropped", "vless://u@h.example:443?type=ws&path=/ws?ed=fast",
         vlessHead + R"("uuid":"u","transport":{"type":"ws","path":"/ws"}})"},
        {"vless_vision_udp443_is_vision",
         "vless://u@h.example:443?security=reality&pbk=" + realityKey + "&fp=Safari&flow=xtls-rprx-vision-udp443",
         vlessHead + R"("uuid":"u","flow":"xtls-rprx-vision","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"safari"},"reality":{"enabled":true,"public_key":")" + realityKey + R"("}}})"},
        // Parameters the runtime supports, carried over.
        {"vless_tls_carries_alpn_fingerprint_and_insecure",
         "vless://u@h.example:443?security=tls&sni=s&alpn=h2,%20http/1.1,&fp=Firefox&insecure=1",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"server_name":"s","insecure":true,"alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"firefox"}}})"},
        {"trojan_peer_names_the_server_without_sni", "trojan://pw@h.example:443?peer=p.example&allow_insecure=True",
         R"({"type":"trojan","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns","password":"pw","tls":{"enabled":true,"server_name":"p.example","insecure":true}})"},
        {"ss_method_in_capitals", "ss://AES-256-GCM:pw@h.example:8388", ssHead + R"("method":"aes-256-gcm","password":"pw"})"},
        {"ss_2022_two_keys", "ss://2022-blake3-aes-256-gcm:" + ssKey32 + ":" + ssKey32 + "@h.example:8388",
         ssHead + R"("method":"2022-blake3-aes-256-gcm","password":")" + ssKey32 + ":" + ssKey32 + R"("})"},
        {"ss_simple_obfs_is_obfs_local", "ss://YWVzLTEyOC1nY206dGVzdA@h.example:8388?plugin=simple-obfs%3Bobfs%3Dtls%3Bobfs-host%3Dexample.com",
         ssHead + R"("method":"aes-128-gcm","password":"test","plugin":"obfs-local","plugin_opts":"obfs=tls;obfs-host=example.com"})"},
        {"ss_v2ray_plugin", "ss://aes-128-gcm:test@h.example:8388/?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Btls%3Bhost%3Dexample.com%3Bpath%3D%2Fws",
         ssHead + R"("method":"aes-128-gcm","password":"test","plugin":"v2ray-plugin","plugin_opts":"mode=websocket;tls;host=example.com;path=/ws"})"},
        {"hy2_plain_obfs_and_no_utls_or_reality", "hy2://pw@h.example:443?obfs=plain&obfs-password=x&fp=chrome&pbk=" + realityKey + "&alpn=h3",
         hy2Head + R"("password":"pw","tls":{"enabled":true,"alpn":["h3"]}})"},
        {"tuic_braced_id_and_hyphenated_keys",
         "tuic://%7BB2A0F2E8-5C3D-4E1F-8A7B-9C6D5E4F3A21%7D:pw@h.example:443?congestion-control=NEW_RENO&udp-relay-mode=quic",
         tuicHead + R"("uuid":"{B2A0F2E8-5C3D-4E1F-8A7B-9C6D5E4F3A21}","password":"pw","congestion_control":"new_reno","udp_relay_mode":"quic","tls":{"enabled":true}})"},
        {"tuic_undashed_id", "tuic://b2a0f2e85c3d4e1f8a7b9c6d5e4f3a21:pw@h.example:443",
         tuicHead + R"("uuid":"b2a0f2e85c3d4e1f8a7b9c6d5e4f3a21","password":"pw","tls":{"enabled":true}})"},
        {"vmess_tls_none_is_no_tls", vmessLink(R"({"add":"h","port":"443","id":"u","tls":"none","sni":"s"})"),
         vmessHead + R"("security":"auto"})"},
        {"vmess_h2_is_http_over_tls",
         vmessLink(R"({"add":"h","port":"443","id":"u","scy":"AES-128-GCM","net":"h2","host":"a.example,b.example","path":"/h2","tls":""})"),
         vmessHead + R"("security":"aes-128-gcm","tls":{"enabled":true},"transport":{"type":"http","host":["a.example","b.example"],"path":"/h2"}})"},
        {"vmess_ws_early_data_and_alpn",
         vmessLink(R"({"add":"h","port":"443","id":"u","net":"ws","host":"cdn","path":"/ws?ed=2560","tls":"tls","sni":"s","alpn":"h2"})"),
         vmessHead + R"("security":"auto","tls":{"enabled":true,"server_name":"s","alpn":["h2"]},"transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn"},"max_early_data":2560,"early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        {"vmess_httpupgrade", vmessLink(R"({"add":"h","port":"443","id":"u","net":"httpupgrade","host":"cdn","path":"/u"})"),
         vmessHead + R"("security":"auto","transport":{"type":"httpupgrade","host":"cdn","path":"/u"}})"},
        {"trojan_without_query_has_tls", "trojan://secret@h.example:443",
         R"({"type":"trojan","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns","password":"secret","tls":{"enabled":true}})"},
        {"trojan_security_none_still_tls", "trojan://p%40ss@h.example:443?security=none&sni=s&type=ws&host=c",
         R"({"type":"trojan","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns","password":"p@ss","tls":{"enabled":true,"server_name":"s"},"transport":{"type":"ws","headers":{"Host":"c"}}})"},
        {"ss_clear_two_colons", "ss://aes-256-gcm:pa:ss@h.example:8388?plugin=obfs-local#n",
         R"({"type":"shadowsocks","tag":"t","server":"h.example","server_port":8388,"domain_resolver":"bootstrap-dns","method":"aes-256-gcm","password":"pa:ss","plugin":"obfs-local"})"},
        {"ss_url_safe_unpadded_base64", "ss://YWVzLTI1Ni1nY206cGE6c3M@h.example:8388",
         R"({"type":"shadowsocks","tag":"t","server":"h.example","server_port":8388,"domain_resolver":"bootstrap-dns","method":"aes-256-gcm","password":"pa:ss"})"},
        {"ss_url_safe_alphabet", "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTo-Pj4_Pz8@h.example:1",
         R"({"type":"shadowsocks","tag":"t","server":"h.example","server_port":1,"domain_resolver":"bootstrap-dns","method":"chacha20-ietf-poly1305","password":">>>???"})"},
        {"ss_standard_base64_escaped", "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTo+Pj4%2FPz8%3D@h.example:1",
         R"({"type":"shadowsocks","tag":"t","server":"h.example","server_port":1,"domain_resolver":"bootstrap-dns","method":"chacha20-ietf-poly1305","password":">>>???"})"},
        {"ss_password_not_trimmed", "ss://aes-128-gcm:%20p%20@h.example:1",
         R"({"type":"shadowsocks","tag":"t","server":"h.example","server_port":1,"domain_resolver":"bootstrap-dns","method":"aes-128-gcm","password":" p "})"},
        {"hysteria2_with_obfs", "hysteria2://pw@h.example:443?sni=s&insecure=1&obfs=Salamander&obfs-password=op",
         R"({"type":"hysteria2","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns","password":"pw","tls":{"enabled":true,"server_name":"s","insecure":true},"obfs":{"type":"salamander","password":"op"}})"},
        {"hy2_empty_obfs_type", "hy2://pw@h.example:443?obfs=&obfs-password=x",
         R"({"type":"hysteria2","tag":"t","server":"h.example","server_port":443,"domain_resolver":"bootstrap-dns","password":"pw","tls":{"enabled":true}})"},
        // uTLS cannot dial QUIC: fp is left out.
        {"tuic_carries_its_keys_without_utls", "tuic://" + tuicUuid + ":pass@h.example:443?sni=s&congestion_control=bbr&alpn=h3&fp=firefox",
         tuicHead + R"("uuid":")" + tuicUuid + R"(","password":"pass","congestion_control":"bbr","tls":{"enabled":true,"server_name":"s","alpn":["h3"]}})"},
        {"tuic_three_pieces", "tuic://" + tuicUuid + ":p:q@h.example:443",
         tuicHead + R"("uuid":")" + tuicUuid + R"(","password":"p:q","tls":{"enabled":true}})"},
        {"vmess_full",
         vmessLink(R"({"v":"2","ps":"name","add":" Vmess.Example.com ","port":"443","id":" uuid ","aid":"0","scy":"","net":"ws","type":"none","host":"cdn","path":"/p","tls":"tls","sni":"s"})"),
         R"({"type":"vmess","tag":"t","server":"Vmess.Example.com","server_port":443,"uuid":"uuid","security":"auto","alter_id":0,"tls":{"enabled":true,"server_name":"s"},"transport":{"type":"ws","path":"/p","headers":{"Host":"cdn"}}})"},
        {"vmess_numeric_port_url_safe",
         vmessLink(R"({"add":"h","port":8080,"id":"u","aid":2,"scy":"aes-128-gcm","net":"tcp","tls":"","sni":"s"})", true),
         R"({"type":"vmess","tag":"t","server":"h","server_port":8080,"uuid":"u","security":"aes-128-gcm","alter_id":2})"},
        {"vmess_tcp_in_capitals_has_no_transport", vmessLink(R"({"add":"h","port":"1","id":"u","aid":"x","net":"TCP","path":""})"),
         R"({"type":"vmess","tag":"t","server":"h","server_port":1,"uuid":"u","security":"auto"})"},
        {"vmess_nested_keys_are_not_read_and_last_key_wins",
         vmessLink(R"({"add":"first","extra":{"add":"nested","tls":"tls"},"add":"h","port":1,"id":"u","tls":null})"),
         R"({"type":"vmess","tag":"t","server":"h","server_port":1,"uuid":"u","security":"auto"})"},
        {"vmess_object_value_reads_as_its_json_text",
         vmessLink(R"({"add":"h","port":"1","id":"u","net":"ws","path":{"p":[1,true]},"tls":true})"),
         R"({"type":"vmess","tag":"t","server":"h","server_port":1,"uuid":"u","security":"auto","tls":{"enabled":true},"transport":{"type":"ws","path":"{\"p\":[1,true]}"}})"},

        // Links as real subscriptions write them: names in raw UTF-8 with
        // blanks and emoji, raw UTF-8 passwords, unencoded query values, IPv6
        // hosts, Base64 in every variant.
        {"name_with_emoji_and_blank",
         "vless://b831381d-6324-4d53-ad4f-8cda48b30811@de1.example.net:443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.google.com&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&spx=%2F&type=tcp&headerType=none#🇩🇪 Germany",
         R"({"type":"vless","tag":"t","server":"de1.example.net","server_port":443,"domain_resolver":"bootstrap-dns","uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"www.google.com","utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc","short_id":"6ba85179e30d4fc2"}}})"},
        {"name_in_cyrillic_and_unencoded_ws_path",
         "vless://5f2d7c1a-0b3e-4d8f-9a6c-2e1b7d4f8a90@nl.example.net:443?type=ws&security=tls&path=/vless?ed=2048&host=nl.example.net&sni=nl.example.net#Москва 1",
         R"({"type":"vless","tag":"t","server":"nl.example.net","server_port":443,"domain_resolver":"bootstrap-dns","uuid":"5f2d7c1a-0b3e-4d8f-9a6c-2e1b7d4f8a90","tls":{"enabled":true,"server_name":"nl.example.net"},"transport":{"type":"ws","path":"/vless","headers":{"Host":"nl.example.net"},"max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})"},
        {"ipv6_grpc_with_name",
         "vless://5f2d7c1a-0b3e-4d8f-9a6c-2e1b7d4f8a90@[2a01:4f8:c17:b8f::2]:8443?security=tls&sni=grpc.example.net&type=grpc&serviceName=grpc-svc&mode=gun#IPv6 узел",
         R"({"type":"vless","tag":"t","server":"2a01:4f8:c17:b8f::2","server_port":8443,"domain_resolver":"bootstrap-dns","uuid":"5f2d7c1a-0b3e-4d8f-9a6c-2e1b7d4f8a90","tls":{"enabled":true,"server_name":"grpc.example.net"},"transport":{"type":"grpc","service_name":"grpc-svc"}})"},
        {"unencoded_commas_slashes_at_and_equals",
         "vless://u@h.example:443?security=tls&alpn=h2,http/1.1&type=ws&path=/ws@v2,x=y&host=h.example#n",
         vlessHead + R"("uuid":"u","tls":{"enabled":true,"alpn":["h2","http/1.1"]},"transport":{"type":"ws","path":"/ws@v2,x=y","headers":{"Host":"h.example"}}})"},
        {"raw_utf8_query_value", "vless://u@h.example:443?type=ws&path=/путь",
         vlessHead + R"("uuid":"u","transport":{"type":"ws","path":"/путь"}})"},
        {"escaped_emoji_name", "vless://u@h.example:443?security=none#%F0%9F%87%B3%F0%9F%87%B1%20NL",
         vlessHead + R"("uuid":"u"})"},
        {"name_with_stray_percent_and_second_hash", "vless://u@h.example:443#100% fast #1", vlessHead + R"("uuid":"u"})"},
        {"empty_name", "vless://u@h.example:443#", vlessHead + R"("uuid":"u"})"},
        {"slash_path_before_query", "vless://u@h.example:443/?type=ws&path=%2F#name",
         vlessHead + R"("uuid":"u","transport":{"type":"ws","path":"/"}})"},
        {"trojan_raw_utf8_password",
         "trojan://pässwörd-ω@tr.example.com:443?security=tls&sni=tr.example.com&type=tcp&headerType=none#Trojan | 🇫🇮",
         R"({"type":"trojan","tag":"t","server":"tr.example.com","server_port":443,"domain_resolver":"bootstrap-dns","password":"pässwörd-ω","tls":{"enabled":true,"server_name":"tr.example.com"}})"},
        {"trojan_ipv4_allow_insecure", "trojan://Secret123@203.0.113.7:443?allowInsecure=1&peer=sni.example&sni=sni.example#名字",
         R"({"type":"trojan","tag":"t","server":"203.0.113.7","server_port":443,"domain_resolver":"bootstrap-dns","password":"Secret123","tls":{"enabled":true,"server_name":"sni.example","insecure":true}})"},
        {"trojan_ws_escaped_password",
         "trojan://p%40ss%3Aw0rd@cdn.example.com:8443?type=ws&path=%2Ftrojan&host=cdn.example.com&security=tls#CDN",
         R"({"type":"trojan","tag":"t","server":"cdn.example.com","server_port":8443,"domain_resolver":"bootstrap-dns","password":"p@ss:w0rd","tls":{"enabled":true},"transport":{"type":"ws","path":"/trojan","headers":{"Host":"cdn.example.com"}}})"},
        {"ss_padded_base64_cyrillic_name", "ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ=@ss.example.com:8388#Сервер 2",
         R"({"type":"shadowsocks","tag":"t","server":"ss.example.com","server_port":8388,"domain_resolver":"bootstrap-dns","method":"aes-256-gcm","password":"password"})"},
        {"ss_2022_escaped_key", "ss://2022-blake3-aes-128-gcm:ZmFrZWtleWZha2VrZXkxMg%3D%3D@ss.example.com:443#SS-2022",
         R"({"type":"shadowsocks","tag":"t","server":"ss.example.com","server_port":443,"domain_resolver":"bootstrap-dns","method":"2022-blake3-aes-128-gcm","password":"ZmFrZWtleWZha2VrZXkxMg=="})"},
        {"ss_ipv6_unencoded_plugin",
         "ss://YWVzLTEyOC1nY206dGVzdA==@[2001:db8::5]:8388/?plugin=obfs-local;obfs=http;obfs-host=www.bing.com#obfs v6",
         R"({"type":"shadowsocks","tag":"t","server":"2001:db8::5","server_port":8388,"domain_resolver":"bootstrap-dns","method":"aes-128-gcm","password":"test","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=www.bing.com"})"},
        {"ss_url_safe_base64_utf8_password", "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTrQv9Cw0YDQvtC70Yw@ss.example.com:8388#🔥",
         R"({"type":"shadowsocks","tag":"t","server":"ss.example.com","server_port":8388,"domain_resolver":"bootstrap-dns","method":"chacha20-ietf-poly1305","password":"пароль"})"},
        {"ss_clear_raw_utf8_password", "ss://chacha20-ietf-poly1305:пароль@ss.example.com:8388",
         R"({"type":"shadowsocks","tag":"t","server":"ss.example.com","server_port":8388,"domain_resolver":"bootstrap-dns","method":"chacha20-ietf-poly1305","password":"пароль"})"},
        {"hysteria2_obfs_emoji_name",
         "hysteria2://s3cr3t-pass@hy.example.com:443?sni=hy.example.com&obfs=salamander&obfs-password=gR8tPq2z&insecure=0#🚀 Hysteria",
         R"({"type":"hysteria2","tag":"t","server":"hy.example.com","server_port":443,"domain_resolver":"bootstrap-dns","password":"s3cr3t-pass","tls":{"enabled":true,"server_name":"hy.example.com"},"obfs":{"type":"salamander","password":"gR8tPq2z"}})"},
        {"hy2_ipv6_slash_path", "hy2://letmein@[2001:db8::8]:8443/?insecure=1&sni=bing.com#HY2 v6",
         R"({"type":"hysteria2","tag":"t","server":"2001:db8::8","server_port":8443,"domain_resolver":"bootstrap-dns","password":"letmein","tls":{"enabled":true,"server_name":"bing.com","insecure":true}})"},
        {"hysteria2_user_and_password", "hysteria2://user:pass@hy.example.com:443?sni=hy.example.com#auth",
         R"({"type":"hysteria2","tag":"t","server":"hy.example.com","server_port":443,"domain_resolver":"bootstrap-dns","password":"user:pass","tls":{"enabled":true,"server_name":"hy.example.com"}})"},
        {"tuic_cyrillic_name",
         "tuic://b2a0f2e8-5c3d-4e1f-8a7b-9c6d5e4f3a21:p%40ss@tuic.example.com:443?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=tuic.example.com&allow_insecure=1#TUIC Токио",
         R"({"type":"tuic","tag":"t","server":"tuic.example.com","server_port":443,"domain_resolver":"bootstrap-dns","uuid":"b2a0f2e8-5c3d-4e1f-8a7b-9c6d5e4f3a21","password":"p@ss","congestion_control":"bbr","udp_relay_mode":"native","tls":{"enabled":true,"server_name":"tuic.example.com","insecure":true,"alpn":["h3"]}})"},
        {"tuic_ipv6_raw_utf8_password", "tuic://b2a0f2e8-5c3d-4e1f-8a7b-9c6d5e4f3a21:пароль@[2001:db8::9]:443?sni=tuic.example.com#v6",
         R"({"type":"tuic","tag":"t","server":"2001:db8::9","server_port":443,"domain_resolver":"bootstrap-dns","uuid":"b2a0f2e8-5c3d-4e1f-8a7b-9c6d5e4f3a21","password":"пароль","tls":{"enabled":true,"server_name":"tuic.example.com"}})"},
        {"vmess_v2rayn_emoji_name",
         vmessLink(R"({"v":"2","ps":"🇯🇵 Токио","add":"jp.example.com","port":"443","id":"a3482e88-686a-4a58-8126-99c9df64b7bf","aid":"0","scy":"auto","net":"ws","type":"none","host":"jp.example.com","path":"/ray","tls":"tls","sni":"jp.example.com","alpn":"h2,http/1.1","fp":"chrome"})"),
         R"({"type":"vmess","tag":"t","server":"jp.example.com","server_port":443,"uuid":"a3482e88-686a-4a58-8126-99c9df64b7bf","security":"auto","alter_id":0,"tls":{"enabled":true,"server_name":"jp.example.com","alpn":["h2","http/1.1"]},"transport":{"type":"ws","path":"/ray","headers":{"Host":"jp.example.com"}}})"},
        {"vmess_url_safe_grpc",
         vmessLink(R"({"v":"2","ps":"gRPC","add":"grpc.example.com","port":8443,"id":"a3482e88-686a-4a58-8126-99c9df64b7bf","aid":0,"net":"grpc","path":"svc","tls":"tls"})", true),
         R"({"type":"vmess","tag":"t","server":"grpc.example.com","server_port":8443,"uuid":"a3482e88-686a-4a58-8126-99c9df64b7bf","security":"auto","alter_id":0,"tls":{"enabled":true},"transport":{"type":"grpc","service_name":"svc"}})"},
        {"vmess_ipv6_server",
         vmessLink(R"({"v":"2","ps":"v6","add":"2001:db8::10","port":"443","id":"a3482e88-686a-4a58-8126-99c9df64b7bf","aid":"0","net":"tcp","tls":""})"),
         R"({"type":"vmess","tag":"t","server":"2001:db8::10","server_port":443,"uuid":"a3482e88-686a-4a58-8126-99c9df64b7bf","security":"auto","alter_id":0})"},
    };
}

inline std::vector<MalformedLinkCase> malformedLinks() {
    return {
        {"empty", "", formatMessage},
        {"blank", "  \t ", formatMessage},
        {"no_scheme", "u@h.example:443", formatMessage},
        {"space_inside", "vless://u u@h.example:443", formatMessage},
        {"raw_non_ascii_host", "vless://u@узел.example:443", formatMessage},
        {"raw_space_in_query", "vless://u@h.example:443?path=/a b", formatMessage},
        {"escape_not_utf8_in_user_info", "trojan://%C3@h.example:443", formatMessage},
        {"escape_breaks_raw_utf8", "trojan://ω%80@h.example:443", formatMessage},
        {"bad_escape", "vless://u@h.example:443?sni=%zz", formatMessage},
        {"escape_not_utf8", "vless://u@h.example:443?sni=%FF", formatMessage},
        {"two_at_signs", "vless://a@b@h.example:443", formatMessage},
        {"unclosed_ipv6", "vless://u@[::1:443", formatMessage},
        {"ipv6_zone", "vless://u@[fe80::1%25eth0]:443", formatMessage},
        {"ipv6_too_many_groups", "vless://u@[1:2:3:4:5:6:7:8:9]:443", formatMessage},
        {"ip_future", "vless://u@[v1.x]:443", formatMessage},
        {"port_not_digits", "vless://u@h.example:44x", formatMessage},
        {"port_beyond_int", "vless://u@h.example:99999999999", formatMessage},
        {"vless_no_port", "vless://u@h.example", formatMessage},
        {"vless_empty_port", "vless://u@h.example:", formatMessage},
        {"vless_port_zero", "vless://u@h.example:0", formatMessage},
        {"vless_port_above_65535", "vless://u@h.example:70000/", formatMessage},
        {"vless_empty_host", "vless://u@:443", formatMessage},
        {"vless_empty_user_info", "vless://@h.example:443", incompleteMessage},
        {"vless_blank_user_info", "vless://%20@h.example:443", incompleteMessage},
        {"vless_no_user_info", "vless://h.example:443", incompleteMessage},
        {"vless_no_user_info_no_port", "vless://h.example", incompleteMessage},
        {"vless_no_authority", "vless:u@h.example:443", incompleteMessage},
        {"socks", "socks://u:p@h.example:1080", schemeMessage},
        {"https", "HTTPS://h.example/sub", schemeMessage},
        {"trojan_empty_password", "trojan://@h.example:443", incompleteMessage},
        {"trojan_no_port", "trojan://p@h.example", formatMessage},
        {"ss_colon_first", "ss://:pass@h.example:1", incompleteMessage},
        {"ss_colon_last", "ss://method:@h.example:1", incompleteMessage},
        {"ss_base64_colon_last", "ss://bWV0aG9kOg@h.example:1", incompleteMessage},
        {"ss_empty_user_info", "ss://@h.example:1", incompleteMessage},
        {"ss_base64_without_colon", "ss://bm9jb2xvbg@h.example:1", incompleteMessage},
        {"ss_not_base64", "ss://!!!!@h.example:1", incompleteMessage},
        {"ss_base64_bad_length", "ss://YWJjZ@h.example:1", incompleteMessage},
        {"ss_whole_body_base64", "ss://YWVzLTI1Ni1nY206cGFzc0BoLmV4YW1wbGU6ODM4OA", incompleteMessage},
        {"ss_no_port", "ss://m:p@h.example", formatMessage},
        {"hy2_empty_password", "hy2://@h.example:443", incompleteMessage},
        {"hysteria2_no_port", "hysteria2://pw@h.example", formatMessage},
        {"tuic_no_colon", "tuic://uuid@h.example:443", incompleteMessage},
        {"tuic_empty_password", "tuic://uuid:@h.example:443", incompleteMessage},
        {"tuic_empty_uuid", "tuic://:p@h.example:443", incompleteMessage},
        {"tuic_no_port", "tuic://u:p@h.example", formatMessage},
        {"vmess_no_separator", "vmess:eyJhZGQiOiJoIn0", incompleteMessage},
        {"vmess_not_base64", "vmess://!!!!", incompleteMessage},
        {"vmess_not_json", vmessLink("not json"), incompleteMessage},
        {"vmess_array", vmessLink(R"([{"add":"h","port":"1","id":"u"}])"), incompleteMessage},
        {"vmess_not_utf8", "vmess://_w", incompleteMessage},
        {"vmess_port_zero", vmessLink(R"({"add":"h","port":"0","id":"u"})"), incompleteMessage},
        {"vmess_port_text", vmessLink(R"({"add":"h","port":"abc","id":"u"})"), incompleteMessage},
        {"vmess_port_fraction", vmessLink(R"({"add":"h","port":443.5,"id":"u"})"), incompleteMessage},
        {"vmess_port_integral_float", vmessLink(R"({"add":"h","port":443.0,"id":"u"})"), incompleteMessage},
        {"vmess_scalar_payload", vmessLink("443"), incompleteMessage},
        // Once overflowed the stack while the value's text form was written
        // (found with embedded_vpn_config_fuzz).
        {"vmess_nested_too_deep",
         vmessLink(R"({"add":"h","port":"1","id":"u","net":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}"),
         incompleteMessage},
        {"vmess_port_missing", vmessLink(R"({"add":"h","id":"u"})"), incompleteMessage},
        {"vmess_server_blank", vmessLink(R"({"add":"  ","port":"1","id":"u"})"), incompleteMessage},
        {"vmess_id_missing", vmessLink(R"({"add":"h","port":"1","id":null})"), incompleteMessage},
        {"vmess_with_fragment", vmessLink(R"({"add":"h","port":"1","id":"u"})") + "#name", incompleteMessage},
        // Values the runtime cannot take: it would refuse the whole document
        // and nobody could connect, so the link is refused when it is read.
        {"vless_unknown_transport_xhttp", "vless://u@h.example:443?type=XHTTP&path=", formatMessage},
        {"vless_kcp_transport", "vless://u@h.example:443?type=kcp&headerType=none&seed=s", formatMessage},
        {"vmess_kcp_network", vmessLink(R"({"add":"h","port":"443","id":"u","net":"kcp"})"), formatMessage},
        {"vmess_port_above_65535", vmessLink(R"({"add":"h","port":"65536","id":"u"})"), formatMessage},
        {"vless_old_xtls_flow", "vless://u@h.example:443?security=tls&flow=xtls-rprx-direct", formatMessage},
        {"vless_fingerprint_outside_the_list", "vless://u@h.example:443?security=tls&fp=randomizednoalpn", formatMessage},
        {"trojan_fingerprint_outside_the_list", "trojan://pw@h.example:443?fp=chrome_120", formatMessage},
        {"vless_reality_key_not_32_bytes", "vless://u@h.example:443?security=reality&pbk=PUBKEY&sid=ab12", formatMessage},
        {"vless_reality_key_padded", "vless://u@h.example:443?security=reality&pbk=" + realityKey + "%3D", formatMessage},
        {"vless_reality_short_id_odd_length", "vless://u@h.example:443?security=reality&pbk=" + realityKey + "&sid=abc", formatMessage},
        {"vless_reality_short_id_not_hex", "vless://u@h.example:443?security=reality&pbk=" + realityKey + "&sid=xy", formatMessage},
        {"vless_reality_short_id_over_8_bytes", "vless://u@h.example:443?security=reality&pbk=" + realityKey + "&sid=6ba85179e30d4fc2a1", formatMessage},
        {"vmess_unknown_security", vmessLink(R"({"add":"h","port":"443","id":"u","scy":"aes-256-gcm"})"), formatMessage},
        {"ss_unknown_method", "ss://chacha20-poly1305:pw@h.example:8388", formatMessage},
        {"ss_2022_key_of_the_wrong_length", "ss://2022-blake3-aes-256-gcm:" + ssKey16 + "@h.example:8388", formatMessage},
        {"ss_2022_key_unpadded", "ss://2022-blake3-aes-128-gcm:MDEyMzQ1Njc4OWFiY2RlZg@h.example:8388", formatMessage},
        {"ss_2022_second_key_bad", "ss://2022-blake3-aes-128-gcm:" + ssKey16 + ":c2hvcnQ=@h.example:8388", formatMessage},
        {"ss_unknown_plugin", "ss://aes-128-gcm:pw@h.example:8388?plugin=kcptun%3Bkey%3Dx", formatMessage},
        {"ss_obfs_unknown_mode", "ss://aes-128-gcm:pw@h.example:8388?plugin=obfs-local;obfs=websocket", formatMessage},
        {"ss_v2ray_plugin_quic_mode", "ss://aes-128-gcm:pw@h.example:8388?plugin=v2ray-plugin;mode=quic", formatMessage},
        {"ss_v2ray_plugin_certificate_file", "ss://aes-128-gcm:pw@h.example:8388?plugin=v2ray-plugin;tls;cert=/etc/ssl/c.pem", formatMessage},
        {"ss_v2ray_plugin_certificate_file_later", "ss://aes-128-gcm:pw@h.example:8388?plugin=v2ray-plugin;host=h;cert=/etc/shadow", formatMessage},
        {"ss_plugin_unknown_option", "ss://aes-128-gcm:pw@h.example:8388?plugin=obfs-local;obfs=http;fast-open", formatMessage},
        {"ss_plugin_escaped_option", "ss://aes-128-gcm:pw@h.example:8388?plugin=obfs-local;obfs-host=a%5C;b", formatMessage},
        {"ss_plugin_empty_option", "ss://aes-128-gcm:pw@h.example:8388?plugin=obfs-local;;obfs=http", formatMessage},
        {"vless_reality_over_quic", "vless://u@h.example:443?type=quic&security=reality&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc", formatMessage},
        {"ss_plugin_mux_not_a_number", "ss://aes-128-gcm:pw@h.example:8388?plugin=v2ray-plugin;mux=on", formatMessage},
        {"tuic_id_not_a_uuid", "tuic://uuid:pass@h.example:443", formatMessage},
        {"tuic_unknown_congestion_control", "tuic://" + tuicUuid + ":p@h.example:443?congestion_control=reno", formatMessage},
        {"tuic_unknown_udp_relay_mode", "tuic://" + tuicUuid + ":p@h.example:443?udp_relay_mode=udp", formatMessage},
        {"hy2_salamander_without_password_key", "hy2://pw@h.example:443?obfs=salamander", formatMessage},
        {"hy2_salamander_with_empty_password", "HY2://pw@h.example:443?obfs=salamander&obfs-password=", formatMessage},
        {"hy2_unknown_obfs", "hy2://pw@h.example:443?obfs=gecko&obfs-password=x", formatMessage},
        // Real links that still cannot be used: a port range for port hopping,
        // a missing port, the legacy Shadowsocks form with everything in
        // Base64, and a VMess body followed by a name.
        {"hy2_port_range", "hy2://pw@h.example:443,20000-30000?sni=s#hop", formatMessage},
        {"trojan_no_port_with_name", "trojan://pw@h.example#Узел", formatMessage},
        {"ss_legacy_whole_body_with_name", "ss://YWVzLTI1Ni1nY206cGFzc0AxLjIuMy40Ojg4ODg=#Узел", incompleteMessage},
        {"vmess_with_raw_name", vmessLink(R"({"add":"h","port":"1","id":"u"})") + "#Узел 1", incompleteMessage},
    };
}

}  // namespace embedded_vpn_config_test
