"""Signs requests with botocore's S3SigV4Auth at a fixed date, for comparison.

Reads one JSON object on stdin: {"requests": [...], "repeat": N (optional)}.
Each request: method, scheme, host, path_prefix, bucket (or null for
virtual-host style), key (or null), query
(list of [name, value], unencoded), headers (object), body_hex, access_key,
secret, region, service, amz_date ("YYYYMMDDTHHMMSSZ").

Writes {"results": [{"authorization", "canonical_request", "signed_headers"}]}
and, with "repeat", also "seconds_per_signature": the mean time botocore took
to sign each request once, measured over repeat rounds of all requests.
"""
import datetime as _datetime
import json
import sys
import time
import types
from urllib.parse import quote

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode


class _FixedDatetime(_datetime.datetime):
    fixed = None

    @classmethod
    def utcnow(cls):
        return cls.fixed


# botocore reads the signing time from datetime.datetime.utcnow(); pin it.
botocore.auth.datetime = types.SimpleNamespace(datetime=_FixedDatetime)


class _Recording(botocore.auth.S3SigV4Auth):
    last_canonical_request = None

    def canonical_request(self, request):
        text = super().canonical_request(request)
        self.last_canonical_request = text
        return text


def _path(spec):
    # Path-style addressing as botocore's S3 serializer builds it: the bucket
    # fully encoded, the key encoded with "/" and "~" kept.
    path = spec.get("path_prefix", "")
    if spec.get("bucket") is not None:
        path += "/" + quote(spec["bucket"], safe="")
    if spec.get("key") is not None:
        path += "/" + percent_encode(spec["key"], safe="/~")
    return path


def _prepare(spec):
    url = "%s://%s%s" % (spec.get("scheme", "http"), spec["host"], _path(spec))
    body = bytes.fromhex(spec.get("body_hex", ""))
    params = [tuple(pair) for pair in spec.get("query", [])]
    credentials = Credentials(spec["access_key"], spec["secret"])
    signer = _Recording(credentials, spec.get("service", "s3"), spec["region"])
    moment = _FixedDatetime.strptime(spec["amz_date"], "%Y%m%dT%H%M%SZ")
    return url, body, params, signer, moment


def _sign(spec, prepared):
    url, body, params, signer, moment = prepared
    _FixedDatetime.fixed = moment
    request = AWSRequest(method=spec["method"], url=url, headers=dict(spec.get("headers", {})),
                         data=body, params=params)
    signer.add_auth(request)
    return request, signer


def main():
    job = json.load(sys.stdin)
    prepared = [_prepare(spec) for spec in job["requests"]]
    results = []
    for spec, prep in zip(job["requests"], prepared):
        request, signer = _sign(spec, prep)
        authorization = request.headers["Authorization"]
        results.append({
            "authorization": authorization,
            "canonical_request": signer.last_canonical_request,
            "signed_headers": authorization.split("SignedHeaders=")[1].split(",")[0],
        })
    answer = {"results": results}
    repeat = int(job.get("repeat", 0))
    if repeat > 0:
        start = time.perf_counter()
        for _ in range(repeat):
            for spec, prep in zip(job["requests"], prepared):
                _sign(spec, prep)
        elapsed = time.perf_counter() - start
        answer["seconds_per_signature"] = elapsed / (repeat * len(prepared))
    json.dump(answer, sys.stdout)


if __name__ == "__main__":
    main()
