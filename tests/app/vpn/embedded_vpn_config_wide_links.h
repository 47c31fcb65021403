// A wide set of share links shaped as providers publish them, with what
// the reader must make of each; shared by the runtime-rules and the
// helper-policy tests.
#pragma once

#include "embedded_vpn_config_test_links.h"

#include <string>
#include <vector>

namespace embedded_vpn_config_test {

// Links as providers and panels (3x-ui, Marzban, v2rayN, Hiddify, Clash
// converters) publish them. A link is taken and its document passes the
// runtime's rules, or it is refused with the message given; the names of
// the refused ones say why.
struct WideLink {
    std::string name;
    std::string link;
    std::string refusal;  // empty: taken
};

inline const std::string id1 = "b831381d-6324-4d53-ad4f-8cda48b30811";
inline const std::string id2 = "3f6c1c1e-8d2a-4d0e-9a55-0123456789ab";
inline const std::string id3 = "a3482e88-686a-4a58-8126-99c9df64b7bf";

inline std::string wideVmess(const std::string& fields) {
    return vmessLink(R"({"v":"2","ps":"🇳🇱 NL","add":"nl.example.com","port":"443","id":")" + id3 + R"(","aid":"0",)" + fields + "}");
}

inline std::vector<WideLink> wideLinks() {
    const std::string vlessAt = "vless://" + id1 + "@de1.example.net:443?";
    return {
        {"vless_reality_vision", vlessAt + "type=tcp&security=reality&pbk=" + realityKey + "&fp=chrome&sni=www.google.com&sid=6ba85179e30d4fc2&spx=%2F&flow=xtls-rprx-vision#🇩🇪 DE", ""},
        {"vless_reality_without_fp", vlessAt + "encryption=none&security=reality&pbk=" + realityKey + "&sni=yahoo.com&sid=&flow=xtls-rprx-vision&type=tcp&headerType=none#DE 2", ""},
        {"vless_reality_grpc", vlessAt + "type=grpc&serviceName=grpc&authority=&security=reality&pbk=" + realityKey + "&fp=firefox&sni=discord.com&sid=a1b2c3d4&spx=%2F&mode=gun#gRPC", ""},
        {"vless_ws_tls_cdn_early_data", "vless://" + id2 + "@cdn.example.com:443?encryption=none&security=tls&sni=ws.example.com&alpn=h2%2Chttp%2F1.1&fp=chrome&type=ws&host=ws.example.com&path=%2Fvlws%3Fed%3D2560#CF", ""},
        {"vless_ws_plain_port_80", "vless://" + id2 + "@ws.example.com:80?type=ws&path=%2F&host=ws.example.com&security=none#80", ""},
        {"vless_grpc_tls_multi", "vless://" + id2 + "@g.example.com:443?mode=multi&security=tls&encryption=none&type=grpc&serviceName=vlgrpc&sni=g.example.com&fp=randomized", ""},
        {"vless_httpupgrade_tls", "vless://" + id2 + "@hu.example.com:443?type=httpupgrade&path=%2Fhu&host=hu.example.com&security=tls&sni=hu.example.com&fp=chrome", ""},
        {"vless_h2_tls", "vless://" + id2 + "@h2.example.com:443?type=h2&path=%2Fh2&host=h2.example.com&security=tls&sni=h2.example.com", ""},
        {"vless_http_tls", "vless://" + id2 + "@h2.example.com:443?type=http&path=%2F&host=h2.example.com&security=tls", ""},
        {"vless_quic_tls", "vless://" + id2 + "@q.example.com:443?type=quic&quicSecurity=none&key=&headerType=none&security=tls&sni=q.example.com", ""},
        {"vless_flow_none", "vless://" + id2 + "@t.example.com:443?security=tls&flow=none&type=tcp&sni=t.example.com", ""},
        {"vless_vision_udp443", vlessAt + "security=reality&pbk=" + realityKey + "&fp=chrome&sni=www.google.com&flow=xtls-rprx-vision-udp443", ""},
        {"vless_tls_qq_fingerprint_ipv6_insecure", "vless://" + id2 + "@[2a01:4f8:c17:b8f::2]:8443?security=tls&fp=qq&allowInsecure=1&type=tcp", ""},
        {"refused_transport_xhttp", vlessAt + "type=xhttp&path=%2Fxh&mode=auto&security=reality&pbk=" + realityKey + "&fp=chrome&sni=www.google.com", formatMessage},
        {"refused_transport_kcp", "vless://" + id2 + "@k.example.com:8443?type=kcp&headerType=wechat-video&seed=abc&security=none", formatMessage},
        {"refused_flow_xtls_direct", "vless://" + id2 + "@t.example.com:443?security=tls&flow=xtls-rprx-direct&sni=t.example.com", formatMessage},
        {"refused_fingerprint_randomizednoalpn", "vless://" + id2 + "@t.example.com:443?security=tls&fp=randomizednoalpn", formatMessage},
        {"refused_reality_key_42_characters", vlessAt + "security=reality&pbk=" + realityKey.substr(1) + "&fp=chrome&sni=www.google.com", formatMessage},
        {"refused_reality_short_id_odd", vlessAt + "security=reality&pbk=" + realityKey + "&fp=chrome&sid=6ba", formatMessage},
        {"refused_port_65536", "vless://" + id2 + "@t.example.com:65536?security=tls", formatMessage},

        {"vmess_v2rayn_ws_tls", wideVmess(R"("scy":"auto","net":"ws","type":"none","host":"nl.example.com","path":"/ray","tls":"tls","sni":"nl.example.com","alpn":"h2,http/1.1","fp":"chrome")"), ""},
        {"vmess_tcp_plain", wideVmess(R"("scy":"auto","net":"tcp","type":"none","host":"","path":"","tls":"")"), ""},
        {"vmess_tls_none", wideVmess(R"("scy":"auto","net":"ws","type":"none","host":"nl.example.com","path":"/","tls":"none")"), ""},
        {"vmess_h2", wideVmess(R"("scy":"auto","net":"h2","type":"none","host":"nl.example.com","path":"/h2","tls":"tls")"), ""},
        {"vmess_grpc_path_as_service", wideVmess(R"("scy":"auto","net":"grpc","type":"gun","host":"","path":"vmgrpc","tls":"tls","sni":"nl.example.com")"), ""},
        {"vmess_grpc_with_host", wideVmess(R"("net":"grpc","type":"multi","host":"nl.example.com","path":"svc","tls":"tls")"), ""},
        {"vmess_httpupgrade", wideVmess(R"("net":"httpupgrade","host":"nl.example.com","path":"/hu","tls":"tls")"), ""},
        {"vmess_ws_early_data", wideVmess(R"("scy":"zero","net":"ws","host":"nl.example.com","path":"/vm?ed=2048","tls":"tls")"), ""},
        {"vmess_numbers_chacha", vmessLink(R"({"v":2,"ps":"x","add":"1.2.3.4","port":8080,"id":")" + id3 + R"(","aid":0,"scy":"chacha20-poly1305","net":"tcp","tls":""})"), ""},
        {"vmess_quic", wideVmess(R"("net":"quic","type":"none","host":"","path":"","tls":"")"), ""},
        {"refused_vmess_kcp", wideVmess(R"("net":"kcp","type":"wechat-video","path":"seed","tls":"")"), formatMessage},
        {"refused_vmess_port_70000", vmessLink(R"({"add":"nl.example.com","port":"70000","id":")" + id3 + R"("})"), formatMessage},

        {"trojan_tcp_tls", "trojan://Secret123@tr.example.com:443?security=tls&sni=tr.example.com&type=tcp&headerType=none#TR", ""},
        {"trojan_ipv4_peer_insecure", "trojan://Secret123@203.0.113.7:443?allowInsecure=1&peer=tr.example.com#TR", ""},
        {"trojan_ws", "trojan://p%40ss@cdn.example.com:443?type=ws&path=%2Ftrojan%3Fed%3D2048&host=cdn.example.com&security=tls&sni=cdn.example.com", ""},
        {"trojan_grpc", "trojan://Secret123@tr.example.com:443?security=tls&type=grpc&serviceName=trgrpc&sni=tr.example.com", ""},
        {"trojan_grpc_with_host", "trojan://Secret123@tr.example.com:443?type=grpc&serviceName=trgrpc&host=tr.example.com&mode=gun", ""},
        {"trojan_alpn_fingerprint", "trojan://Secret123@tr.example.com:443?sni=tr.example.com&alpn=h2,http/1.1&fp=edge", ""},
        {"trojan_reality_without_fp", "trojan://Secret123@tr.example.com:443?security=reality&pbk=" + realityKey + "&sid=ab&sni=www.microsoft.com", ""},
        {"incomplete_trojan_without_password", "trojan://@tr.example.com:443?sni=tr.example.com", incompleteMessage},

        {"ss_sip002_base64", "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwYTU1@ss.example.com:8388#SS", ""},
        {"ss_clear", "ss://aes-256-gcm:pa55word@ss.example.com:8388#SS", ""},
        {"ss_2022_aes128", "ss://2022-blake3-aes-128-gcm:" + std::string("MDEyMzQ1Njc4OWFiY2RlZg%3D%3D") + "@ss.example.com:443#2022", ""},
        {"ss_2022_aes256_two_keys", "ss://2022-blake3-aes-256-gcm:" + ssKey32 + ":" + ssKey32 + "@ss.example.com:443", ""},
        {"ss_2022_chacha_base64_body", "ss://MjAyMi1ibGFrZTMtY2hhY2hhMjAtcG9seTEzMDU6TURFeU16UTFOamM0T1dGaVkyUmxaakF4TWpNME5UWTNPRGxoWW1Oa1pXWT0@ss.example.com:443", ""},
        {"ss_obfs_plugin", "ss://YWVzLTEyOC1nY206dGVzdA@ss.example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dwww.bing.com#obfs", ""},
        {"ss_v2ray_plugin", "ss://YWVzLTEyOC1nY206dGVzdA@ss.example.com:443/?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Btls%3Bhost%3Dss.example.com%3Bpath%3D%2Fv2#v2", ""},
        {"ss_method_in_capitals", "ss://AES-128-GCM:test@ss.example.com:8388", ""},
        {"ss_ipv6_rc4", "ss://rc4-md5:test@[2001:db8::5]:8388", ""},
        {"refused_ss_method_chacha20_poly1305", "ss://chacha20-poly1305:test@ss.example.com:8388", formatMessage},
        {"refused_ss_2022_key_length", "ss://2022-blake3-aes-256-gcm:MDEyMzQ1Njc4OWFiY2RlZg%3D%3D@ss.example.com:443", formatMessage},
        {"refused_ss_plugin_shadow_tls", "ss://aes-128-gcm:test@ss.example.com:443?plugin=shadow-tls%3Bhost%3Dcloud.tencent.com%3Bpassword%3Dx", formatMessage},
        {"incomplete_ss_legacy_body", "ss://YWVzLTI1Ni1nY206cGFzc0AxLjIuMy40Ojg4ODg=#Узел", incompleteMessage},

        {"hysteria2_salamander_insecure", "hysteria2://s3cr3t@hy.example.com:443?sni=hy.example.com&obfs=salamander&obfs-password=gR8tPq2z&insecure=1#🚀", ""},
        {"hy2_plain", "hy2://letmein@hy.example.com:443?sni=bing.com#HY2", ""},
        {"hy2_alpn_pin", "hy2://letmein@hy.example.com:443?sni=hy.example.com&alpn=h3&insecure=0&pinSHA256=deadbeef", ""},
        {"hy2_port_hopping_hint", "hy2://letmein@hy.example.com:443?sni=hy.example.com&mport=20000-30000", ""},
        {"hy2_user_password_fp", "hysteria2://user:pass@hy.example.com:443?sni=hy.example.com&fp=chrome", ""},
        {"refused_hy2_salamander_without_password", "hy2://letmein@hy.example.com:443?sni=hy.example.com&obfs=salamander", formatMessage},
        {"refused_hy2_salamander_empty_password", "hy2://letmein@hy.example.com:443?obfs=salamander&obfs-password=", formatMessage},

        {"tuic_bbr_native", "tuic://" + id3 + ":p%40ss@tuic.example.com:443?congestion_control=bbr&udp_relay_mode=native&alpn=h3&sni=tuic.example.com&allow_insecure=1#TUIC", ""},
        {"tuic_clash_keys", "tuic://" + id3 + ":pass@tuic.example.com:443?congestion-control=cubic&udp-relay-mode=quic&alpn=h3", ""},
        {"tuic_fingerprint", "tuic://" + id3 + ":pass@tuic.example.com:443?sni=tuic.example.com&fp=chrome&congestion_control=new_reno", ""},
        {"tuic_undashed_id", "tuic://b2a0f2e85c3d4e1f8a7b9c6d5e4f3a21:pass@tuic.example.com:443?disable_sni=1&reduce_rtt=1", ""},
        {"refused_tuic_id_not_uuid", "tuic://alice:pass@tuic.example.com:443?congestion_control=bbr", formatMessage},
    };
}

}  // namespace embedded_vpn_config_test
