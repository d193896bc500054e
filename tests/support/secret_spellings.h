/*
 * A fixed table of log lines that carry secrets, each paired with the exact text a masking writer
 * has to produce. A test walks the rows, feeds the line to its writer, compares the result with
 * the masked text, and can search the output for the listed fragments. The rows run from plain
 * addresses, headers and key=value pairs to JSON, YAML, argument lists, percent-encoding and JSON
 * escaped inside JSON strings. Because the table is shared, a new or changed row binds each writer
 * tested against it.
 */
#pragma once

#include <vector>

namespace vantor::test {

// Every spelling of a secret that reaches a log, for the test of every writer
// that masks: the line as a program prints it, the line masked, and the
// secrets none of its bytes may show.
struct SecretSpelling {
  // Says in words which form the row covers. No two rows share a name, so it can identify the row
  // that failed.
  const char* name;
  // The input, which may span several lines: in ordinary literals \n and \r\n are real line
  // breaks, while in raw literals a backslash is a byte of the text, as in JSON nested in a
  // string. Some rows hold non-ASCII text, which a Latin-1 conversion would spoil.
  const char* line;
  // The whole expected output, so masking too much fails as well as masking too little. Only the
  // value gives way to the mask: keys, quotes, indentation and line breaks stay, and so do a
  // link's #HK and an address's host. A list gets one mask per item and a block value one per
  // line, so blockPw1 and blockPw2 leave two masks. A cookie header is masked to the end of its
  // line, harmless parts such as theme=dark included.
  const char* masked;
  // Fragments that occur in the line and not in the masked text. Some are only part of a value,
  // picked where a masker could stop early: for "p\"w0rd" the fragment is w0rd, which would
  // survive if the escaped quote were taken for the closing one. Keep a new fragment out of the
  // row's masked text, or the row contradicts itself.
  std::vector<const char*> secrets;
};

// Inline, so that every source file including the header shares one function and one table. The
// reference stays valid until static objects are destroyed at exit.
inline const std::vector<SecretSpelling>& secretSpellings() {
  // Built on the first call, since the vectors inside the rows need run-time construction. Each
  // row follows the field order: name, line, masked, secrets. With each level of nesting the
  // backslashes grow: one level deep a value ends at a quote with one backslash and a quote within
  // it has three; two levels deep these are three and seven. Percent-encoding nests likewise, =
  // being %3D once and %253D twice. Near misses belong here too: --password-file /p stays readable
  // although --password is masked.
  static const std::vector<SecretSpelling> spellings{
      {"a subscription address", "拉取 https://sub.example/api/v1/client/subscribe?token=webTok 失败",
       "拉取 https://sub.example/〈已隐去〉 失败", {"webTok", "subscribe"}},
      {"a share link", "node vmess://eyJpZCI6InZtZXNzTGluayJ9#HK up", "node vmess://〈已隐去〉#HK up",
       {"eyJpZCI6InZtZXNzTGluayJ9"}},
      {"a share link percent-encoded", "导入 vless%3A%2F%2F0b1c2d3e-uuid%40h.example%3A443%3Fpbk%3DpbkKey%23JP 失败",
       "导入 vless%3A%2F%2F〈已隐去〉%23JP 失败", {"0b1c2d3e", "pbkKey"}},
      {"an address percent-encoded twice", "url=https%253A%252F%252Fsub.example%252FencPath%253Ftoken%253DencTok",
       "url=https%253A%252F%252Fsub.example%252F〈已隐去〉", {"encTok", "encPath"}},
      {"a bearer token", "Authorization: Bearer 0f3a9c2b7e", "Authorization: Bearer 〈已隐去〉", {"0f3a9c2b7e"}},
      {"basic credentials", "Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: Basic 〈已隐去〉",
       {"dXNlcjpwYXNz"}},
      {"JSON members", R"({"type":"trojan","password":"p\"w0rd","uuid":"u-uuid-1","private_key":"pk1"})",
       R"({"type":"trojan","password":"〈已隐去〉","uuid":"〈已隐去〉","private_key":"〈已隐去〉"})",
       {"w0rd", "u-uuid-1", "pk1"}},
      {"a vmess id", R"({"v":"2","ps":"HK","add":"h.example","id":"b831381d-6324","aid":"0"})",
       R"({"v":"2","ps":"HK","add":"h.example","id":"〈已隐去〉","aid":"0"})", {"b831381d"}},
      {"a socks pass", R"({"type":"socks","user":"alice","pass":"s0cksPw"})",
       R"({"type":"socks","user":"alice","pass":"〈已隐去〉"})", {"s0cksPw"}},
      {"a hysteria2 auth in YAML", "server: h.example:443\nauth: hy2Secret\ntls:\n  sni: h.example",
       "server: h.example:443\nauth: 〈已隐去〉\ntls:\n  sni: h.example", {"hy2Secret"}},
      {"a hysteria2 auth in JSON", R"({"type":"hysteria2","auth": "hy2Json","up_mbps":10})",
       R"({"type":"hysteria2","auth": "〈已隐去〉","up_mbps":10})", {"hy2Json"}},
      {"single quotes and YAML", "{'password': 'it''s', 'psk': 'pskQ'} yaml: line 4: password: hunter2",
       "{'password': '〈已隐去〉', 'psk': '〈已隐去〉'} yaml: line 4: password: 〈已隐去〉", {"it''s", "pskQ", "hunter2"}},
      {"key=value", "uuid=0b9e-11 port=443; obfs-password = obfsPw y", "uuid=〈已隐去〉 port=443; obfs-password = 〈已隐去〉 y",
       {"0b9e-11", "obfsPw"}},
      {"a JSON value on the next line", "{\n  \"password\":\n    \"nextJsonPw\",\n  \"port\": 443\n}",
       "{\n  \"password\":\n    \"〈已隐去〉\",\n  \"port\": 443\n}", {"nextJsonPw"}},
      {"a YAML value on the next line", "proxies:\n  - name: HK\n    password:\n      nextYamlPw\n    port: 443",
       "proxies:\n  - name: HK\n    password:\n      〈已隐去〉\n    port: 443", {"nextYamlPw"}},
      {"a YAML block value", "proxies:\n  - name: HK\n    password: |\n      blockPw1\n      blockPw2\n    port: 443",
       "proxies:\n  - name: HK\n    password: |\n      〈已隐去〉\n      〈已隐去〉\n    port: 443", {"blockPw1", "blockPw2"}},
      {"a folded YAML block value", "private_key: >-\n  foldedKey1\nname: HK", "private_key: >-\n  〈已隐去〉\nname: HK",
       {"foldedKey1"}},
      {"a JSON list value", R"({"type":"ss","password":["listPw1", "listPw2"],"port":443})",
       R"({"type":"ss","password":["〈已隐去〉", "〈已隐去〉"],"port":443})", {"listPw1", "listPw2"}},
      {"a JSON list on lines of its own", "{\n  \"uuid\": [\n    \"listUuid1\"\n  ]\n}",
       "{\n  \"uuid\": [\n    \"〈已隐去〉\"\n  ]\n}", {"listUuid1"}},
      {"a command line's switch", "vantor-core run --password=cliPw -token=cliTok --port 443",
       "vantor-core run --password=〈已隐去〉 -token=〈已隐去〉 --port 443", {"cliPw", "cliTok"}},
      {"a switch's value after a blank",
       "vantor-core run --password cliBlankPw -uuid 0b9e-blank --token \"cli Tok\" --port 443 --password-file /p",
       "vantor-core run --password 〈已隐去〉 -uuid 〈已隐去〉 --token \"〈已隐去〉\" --port 443 --password-file /p",
       {"cliBlankPw", "0b9e-blank", "cli Tok"}},
      {"passwd and pwd", "passwd: yamlPasswd\n{\"user\":\"u\",\"pwd\":\"jsonPwd\"} PWD=envPwd",
       "passwd: 〈已隐去〉\n{\"user\":\"u\",\"pwd\":\"〈已隐去〉\"} PWD=〈已隐去〉", {"yamlPasswd", "jsonPwd", "envPwd"}},
      {"JSON inside a JSON string",
       R"(recv: {"cmd":"start","config":"{\"outbounds\":[{\"password\":\"hun\\\"terX9\",\"id\":\"idOnce\",\"port\":443}]}"})",
       R"(recv: {"cmd":"start","config":"{\"outbounds\":[{\"password\":\"〈已隐去〉\",\"id\":\"〈已隐去〉\",\"port\":443}]}"})",
       {"terX9", "idOnce"}},
      {"JSON inside JSON inside a JSON string",
       R"({"line":"{\"c\":\"{\\\"password\\\":\\\"p\\\\\\\"wEsc\\\",\\\"id\\\":\\\"idDbl\\\"}\"}"})",
       R"({"line":"{\"c\":\"{\\\"password\\\":\\\"〈已隐去〉\\\",\\\"id\\\":\\\"〈已隐去〉\\\"}\"}"})",
       {"wEsc", "idDbl"}},
      {"an argument list written as a list",
       R"(start argv=["vantor-core","run","--password","argvJsonPw","--port","443"] )"
       R"(start ['vantor-core', 'run', '--token', 'argvPyTok', '-uuid', 'argvPyUuid'])",
       R"(start argv=["vantor-core","run","--password","〈已隐去〉","--port","443"] )"
       R"(start ['vantor-core', 'run', '--token', '〈已隐去〉', '-uuid', '〈已隐去〉'])",
       {"argvJsonPw", "argvPyTok", "argvPyUuid"}},
      {"an argument list inside a JSON string",
       R"(recv: {"argv":"[\"vantor-core\",\"--password\", \"argvEscPw\",\"--port\",\"443\"]"})",
       R"(recv: {"argv":"[\"vantor-core\",\"--password\", \"〈已隐去〉\",\"--port\",\"443\"]"})",
       {"argvEscPw"}},
      {"an argument list with items on lines of their own",
       "argv=[\n  \"vantor-core\",\n  \"--password\",\n  \"argvLinePw\"\n]",
       "argv=[\n  \"vantor-core\",\n  \"--password\",\n  \"〈已隐去〉\"\n]", {"argvLinePw"}},
      {"an argument list broken by CR LF", "argv=[\"--password\",\r\n\"argvCrLfPw\"]",
       "argv=[\"--password\",\r\n\"〈已隐去〉\"]", {"argvCrLfPw"}},
      {"a JSON list inside a JSON string", R"(recv: {"config":"{\"password\":[\"escListPw\"],\"port\":443}"})",
       R"(recv: {"config":"{\"password\":[\"〈已隐去〉\"],\"port\":443}"})", {"escListPw"}},
      {"API keys", "GET /v1/nodes api_key=akPlain1&apikey=akPlain2 api-key: akPlain3",
       "GET /v1/nodes api_key=〈已隐去〉&apikey=〈已隐去〉 api-key: 〈已隐去〉", {"akPlain1", "akPlain2", "akPlain3"}},
      {"OAuth tokens and secret keys", "access_token=atTok1&refresh_token=rtTok2&client_secret=csSec3 secret_key: skKey4",
       "access_token=〈已隐去〉&refresh_token=〈已隐去〉&client_secret=〈已隐去〉 secret_key: 〈已隐去〉",
       {"atTok1", "rtTok2", "csSec3", "skKey4"}},
      {"cookie headers", "Cookie: session=ckSess1; theme=dark\nSet-Cookie: sid=ckSid2; Path=/; HttpOnly",
       "Cookie: 〈已隐去〉\nSet-Cookie: 〈已隐去〉", {"ckSess1", "ckSid2"}},
      {"headers written as JSON",
       R"({"headers":{"X-Api-Key":"xakHdr1","Proxy-Authorization":"Basic cHhBdXRo","Cookie":"session=ckJson"}})",
       R"({"headers":{"X-Api-Key":"〈已隐去〉","Proxy-Authorization":"Basic 〈已隐去〉","Cookie":"〈已隐去〉"}})",
       {"xakHdr1", "cHhBdXRo", "ckJson"}},
      {"headers inside a JSON string",
       R"(recv: {"h":"{\"Authorization\":\"Bearer jsonBearerTok\",\"X-Api-Key\":\"jsonXak\"}"})",
       R"(recv: {"h":"{\"Authorization\":\"Bearer 〈已隐去〉\",\"X-Api-Key\":\"〈已隐去〉\"}"})",
       {"jsonBearerTok", "jsonXak"}},
      {"key=value percent-encoded once and twice", "body=user%3Dalice%26password%3DpctPw1%26token%253DpctTok2 sent",
       "body=user%3Dalice%26password%3D〈已隐去〉%26token%253D〈已隐去〉 sent", {"pctPw1", "pctTok2"}},
      {"pretty JSON inside a JSON string, the value on the line after its key",
       R"({"config":"{\n  \"password\":\n    \"nextEscPw\"\n}"})", R"({"config":"{\n  \"password\":\n    \"〈已隐去〉\"\n}"})",
       {"nextEscPw"}},
      {"an argument list inside a JSON string, its items on lines of their own",
       R"({"msg":"[\n  \"--password\",\n  \"argvEscLinePw\"\n]"})", R"({"msg":"[\n  \"--password\",\n  \"〈已隐去〉\"\n]"})",
       {"argvEscLinePw"}},
  };
  return spellings;
}

}  // namespace vantor::test
