#!/usr/bin/python3
"""Signs a table of S3 requests with botocore, an independent implementation
of Signature Version 4 (Debian's python3-botocore), for the cross-check in
sigv4_botocore_test.cpp.

    sigv4_botocore.py CASES.json OUT.json

Each case gives the parts of a request decoded (method, scheme, host, path,
query pairs, headers, body), the credentials, the region, the time (Unix
seconds) and the form: "header" (S3SigV4Auth) or "query" (S3SigV4QueryAuth,
with "expires"). The address is built here with botocore's own encoder, so
that the encoding is checked too. Exits 77 when botocore is missing.
"""
import datetime
import json
import sys
from unittest import mock

try:
    from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
    from botocore.awsrequest import AWSRequest
    from botocore.config import Config
    from botocore.credentials import Credentials
    from botocore.utils import percent_encode
except ImportError:
    sys.exit(77)


def address(case):
    url = "%s://%s%s" % (case["scheme"], case["host"], percent_encode(case["path"], safe="/~"))
    query = "&".join(percent_encode(k) + "=" + percent_encode(v) for k, v in case["query"])
    return url + ("?" + query if query else "")


def sign(case):
    creds = Credentials(case["access_key"], case["secret_key"], case["token"] or None)
    req = AWSRequest(method=case["method"], url=address(case), headers=dict(case["headers"]),
                     data=case["body"].encode("utf-8"))
    when = datetime.datetime.utcfromtimestamp(case["time"])
    with mock.patch("botocore.auth.datetime") as clock:
        clock.datetime.utcnow.return_value = when
        clock.datetime.now.return_value = when
        if case["form"] == "query":
            S3SigV4QueryAuth(creds, "s3", case["region"], expires=case["expires"]).add_auth(req)
        else:
            # Hash the body, or send UNSIGNED-PAYLOAD.
            req.context["client_config"] = Config(s3={"payload_signing_enabled": not case["unsigned"]})
            S3SigV4Auth(creds, "s3", case["region"]).add_auth(req)
    headers = {k.lower(): (v.decode() if isinstance(v, bytes) else v) for k, v in req.headers.items()}
    return {"url": req.url, "headers": headers}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump([sign(c) for c in cases], f)


main()
