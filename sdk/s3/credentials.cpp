#include "s3/credentials.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zelvora/text.h"

extern char** environ;

namespace zelvora::s3 {

namespace {

// Config files beyond this are refused rather than read whole.
constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

using Section = std::map<std::string, std::string>;
using IniFile = std::map<std::string, Section>;

std::string envValue(const Environment& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? "" : it->second;
}

std::string expandHome(const std::string& path, const std::string& home) {
  if (path == "~") return home;
  if (path.rfind("~/", 0) == 0) return home + path.substr(1);
  return path;
}

// The sections of an INI file as the AWS tools write them: "[name]"
// headers, "key = value" lines, '#' and ';' comment lines, and indented
// "key = value" lines under a key with no value, read as "parent.key".
IniFile parseIni(std::string_view text) {
  IniFile out;
  Section* current = nullptr;
  std::string parent;
  for (std::string_view line : SplitString(text, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    std::string_view t = TrimSpace(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[' && t.back() == ']') {
      current = &out[std::string(TrimSpace(t.substr(1, t.size() - 2)))];
      parent.clear();
      continue;
    }
    std::size_t eq = t.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string key = AsciiLower(TrimSpace(t.substr(0, eq)));
    std::string value(TrimSpace(t.substr(eq + 1)));
    if (indented && !parent.empty()) {
      (*current)[parent + "." + key] = value;
      continue;
    }
    parent = value.empty() ? key : "";
    (*current)[key] = value;
  }
  return out;
}

// The file's sections; none when it does not exist.
Result<IniFile> readIni(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return IniFile{};
    return fail("cannot read " + path + ": " + ErrnoText(ec.value()));
  }
  if (size > kMaxConfigBytes) return fail("cannot read " + path + ": larger than 1 MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path + ": " + ErrnoText(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return parseIni(ss.str());
}

const Section* findSection(const IniFile& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

// The config file names a profile's section "[profile NAME]", and the
// default one "[default]".
const Section* configProfile(const IniFile& f, const std::string& profile) {
  if (const Section* s = findSection(f, "profile " + profile)) return s;
  return profile == "default" ? findSection(f, "default") : nullptr;
}

std::string member(const Section* s, const std::string& key) {
  if (s == nullptr) return "";
  auto it = s->find(key);
  return it == s->end() ? "" : it->second;
}

// The keys a section holds; none when it holds neither of the pair, an
// error naming the section when it holds only one.
Result<std::optional<Credentials>> keysOf(const Section* s, const std::string& where) {
  std::string id = member(s, "aws_access_key_id"), secret = member(s, "aws_secret_access_key");
  if (id.empty() && secret.empty()) return std::nullopt;
  if (id.empty()) return fail(where + " has aws_secret_access_key but no aws_access_key_id");
  if (secret.empty()) return fail(where + " has aws_access_key_id but no aws_secret_access_key");
  return Credentials{id, secret, member(s, "aws_session_token")};
}

bool regionName(std::string_view r) {
  if (r.empty() || r.size() > 64) return false;
  for (char c : r)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

struct Files {
  std::string credentialsPath, configPath;
  IniFile credentials, config;
};

Result<S3Settings> resolveKeys(const Environment& env, const std::string& profile, const Files& files,
                               S3Settings s) {
  std::string id = envValue(env, "AWS_ACCESS_KEY_ID"), secret = envValue(env, "AWS_SECRET_ACCESS_KEY");
  if (!id.empty() || !secret.empty()) {
    if (id.empty()) return fail("AWS_SECRET_ACCESS_KEY is set but AWS_ACCESS_KEY_ID is not");
    if (secret.empty()) return fail("AWS_ACCESS_KEY_ID is set but AWS_SECRET_ACCESS_KEY is not");
    s.credentials = {id, secret, envValue(env, "AWS_SESSION_TOKEN")};
    s.credentialSource = "the environment";
    return s;
  }
  std::string where = "profile \"" + profile + "\" in " + files.credentialsPath;
  auto fromCredentials = keysOf(findSection(files.credentials, profile), where);
  if (!fromCredentials) return std::unexpected(fromCredentials.error());
  if (!*fromCredentials) {
    where = "profile \"" + profile + "\" in " + files.configPath;
    fromCredentials = keysOf(configProfile(files.config, profile), where);
    if (!fromCredentials) return std::unexpected(fromCredentials.error());
  }
  if (!*fromCredentials) {
    return fail("no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give profile \"" + profile +
                "\" aws_access_key_id and aws_secret_access_key in " + files.credentialsPath + " or " +
                files.configPath);
  }
  s.credentials = std::move(**fromCredentials);
  s.credentialSource = where;
  return s;
}

Result<S3Settings> resolveEndpoint(const Environment& env, const Section* profile, const std::string& configPath,
                                   S3Settings s) {
  if (!EqualFold(envValue(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"), "true")) {
    std::pair<std::string, std::string> sources[] = {
        {envValue(env, "AWS_ENDPOINT_URL_S3"), "AWS_ENDPOINT_URL_S3"},
        {envValue(env, "AWS_ENDPOINT_URL"), "AWS_ENDPOINT_URL"},
        {member(profile, "s3.endpoint_url"), "s3.endpoint_url in " + configPath},
        {member(profile, "endpoint_url"), "endpoint_url in " + configPath},
    };
    for (const auto& [url, what] : sources) {
      if (url.empty()) continue;
      auto e = parseEndpoint(url, what);
      if (!e) return std::unexpected(e.error());
      s.endpoint = *e;
      break;
    }
  }
  std::string style = AsciiLower(member(profile, "s3.addressing_style"));
  if (style == "path") s.pathStyle = true;
  else if (style == "virtual") s.pathStyle = false;
  else if (style.empty() || style == "auto") s.pathStyle = s.endpoint.has_value();
  else return fail("s3.addressing_style in " + configPath + ": \"" + style + "\" is none of path, virtual and auto");
  return s;
}

}  // namespace

Result<Endpoint> parseEndpoint(std::string_view url, std::string_view what) {
  auto refuse = [&](std::string_view why) {
    return fail(std::string(what) + ": \"" + std::string(url) + "\" " + std::string(why));
  };
  Endpoint e;
  std::string_view rest;
  if (url.rfind("http://", 0) == 0) e.scheme = "http", rest = url.substr(7);
  else if (url.rfind("https://", 0) == 0) e.scheme = "https", rest = url.substr(8);
  else return refuse("is not an http:// or https:// address");
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) return refuse("names no host");
  for (char c : rest) {
    if (c == '/' || c == '?' || c == '#') return refuse("has a path; give the store's address alone");
    if (c == '@') return refuse("holds a user name; give keys in AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refuse("holds a space or control character");
  }
  std::string host(rest);
  std::string defaultPort = e.scheme == "http" ? ":80" : ":443";
  if (host.size() > defaultPort.size() && host.ends_with(defaultPort)) host.resize(host.size() - defaultPort.size());
  e.host = host;
  return e;
}

Result<S3Settings> loadS3Settings(const Environment& env, const std::string& home) {
  std::string profile = envValue(env, "AWS_PROFILE");
  bool named = !profile.empty();
  if (!named) profile = "default";

  Files files;
  files.credentialsPath = envValue(env, "AWS_SHARED_CREDENTIALS_FILE");
  if (files.credentialsPath.empty()) files.credentialsPath = "~/.aws/credentials";
  files.credentialsPath = expandHome(files.credentialsPath, home);
  files.configPath = envValue(env, "AWS_CONFIG_FILE");
  if (files.configPath.empty()) files.configPath = "~/.aws/config";
  files.configPath = expandHome(files.configPath, home);
  auto creds = readIni(files.credentialsPath);
  if (!creds) return std::unexpected(creds.error());
  auto config = readIni(files.configPath);
  if (!config) return std::unexpected(config.error());
  files.credentials = std::move(*creds);
  files.config = std::move(*config);

  const Section* configSection = configProfile(files.config, profile);
  if (named && configSection == nullptr && findSection(files.credentials, profile) == nullptr) {
    return fail("AWS_PROFILE names profile \"" + profile + "\", which is in neither " + files.credentialsPath +
                " nor " + files.configPath);
  }

  S3Settings s;
  for (const auto& [value, what] : {std::pair{envValue(env, "AWS_REGION"), std::string("AWS_REGION")},
                                    std::pair{envValue(env, "AWS_DEFAULT_REGION"), std::string("AWS_DEFAULT_REGION")},
                                    std::pair{member(configSection, "region"), "region in " + files.configPath}}) {
    if (value.empty()) continue;
    if (!regionName(value)) return fail(what + ": \"" + value + "\" is not a region name");
    s.region = value;
    break;
  }
  auto withEndpoint = resolveEndpoint(env, configSection, files.configPath, std::move(s));
  if (!withEndpoint) return std::unexpected(withEndpoint.error());
  return resolveKeys(env, profile, files, std::move(*withEndpoint));
}

Environment processEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

}  // namespace zelvora::s3
