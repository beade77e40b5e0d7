// Where S3 requests go and with which keys, read as the AWS tools read
// them: the AWS_* environment variables, then the profile's sections of
// the shared credentials and config files. The environment and the home
// folder are parameters; nothing here reads global state.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "s3/sigv4.h"
#include "zelvora/error.h"

namespace zelvora::s3 {

using Environment = std::map<std::string, std::string>;

// An S3-compatible store's address: "http" and "127.0.0.1:9000".
struct Endpoint {
  std::string scheme;
  std::string host;  // host[:port] as the Host header carries it; a default port left out
  bool operator==(const Endpoint&) const = default;
};

struct S3Settings {
  Credentials credentials;
  // Where the keys came from, for messages: "the environment" or
  // "profile \"work\" in /home/u/.aws/credentials". Never the keys.
  std::string credentialSource;
  std::string region = "us-east-1";
  // Empty for AWS itself; set for an S3-compatible store.
  std::optional<Endpoint> endpoint;
  // Path-style addresses (http://host/bucket/key) rather than
  // virtual-hosted ones (https://bucket.host/key): the default with an
  // endpoint, and what the profile's s3.addressing_style says.
  bool pathStyle = false;
};

// The settings, in the order the AWS tools use:
//   keys      AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN;
//             else aws_access_key_id, aws_secret_access_key and
//             aws_session_token of the profile in the credentials file
//             (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials,
//             section [NAME]), then in the config file (AWS_CONFIG_FILE,
//             default ~/.aws/config, section [default] or [profile NAME]);
//   profile   AWS_PROFILE, default "default";
//   region    AWS_REGION, AWS_DEFAULT_REGION, the profile's region, us-east-1;
//   endpoint  AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's
//             s3.endpoint_url and endpoint_url (none of them when
//             AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is true).
// Missing keys are one error that names every place looked in; no error
// holds a key, a secret or a token.
Result<S3Settings> loadS3Settings(const Environment& env, const std::string& home);

// The process's environment as an Environment, for the program.
Environment processEnvironment();

// Reads "http://host:port" (a trailing "/" allowed); what names it (a
// variable or a file) begins the message of a refusal.
Result<Endpoint> parseEndpoint(std::string_view url, std::string_view what);

}  // namespace zelvora::s3
