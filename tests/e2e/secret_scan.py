#!/usr/bin/env python3
"""Searches everything the end-to-end tests left behind for the secrets they
handled; any hit fails.

Secrets: what each test noted in <artifacts>/secrets/ — the accounts'
passwords, every access and refresh token the demo service issued (the
refresh cookie carries the same value), the devices' share-link credentials
and subscription tokens, the nodes' addresses, the verification code and the
payment provider token of the run, and the control secret the runtime
stand-in was given.

Searched: every file under the artifacts folder (the program's logs and
captured output, the window's text at each step, its home, configuration,
cache and temporary folders, the keyring file) except the secrets themselves
and the demo service's own folder (the service is not the client: it knows
every secret by design); the helper's log beside the program; and the files
named on the command line — scripts/test names CTest's log, with every
test's captured output, once the run is over (CTest writes it at the end).
Each secret is looked for as it is, URL-encoded and Base64-encoded.

Fails too when a test marked itself as one that handles secrets
(<test>.ran, written when its demo service fixture starts) and noted none,
and, with --require-notes (the whole run), when nothing at all was noted:
either way the search would have looked for nothing.

The documented demo accounts' password is public (scripts/demo prints it)
and is not searched for; the journeys register an account of their own with
a password made up for the run.
"""

import base64
import hashlib
import json
import os
import sys
import urllib.parse
from pathlib import Path

BUILD = Path(os.environ.get("QUORIX_BUILD_DIR", Path(__file__).resolve().parent.parent.parent / "build" / "dev"))
ARTIFACTS = Path(os.environ.get("QUORIX_E2E_ARTIFACTS", BUILD / "e2e-artifacts"))
SECRETS = ARTIFACTS / "secrets"
# Shorter values would match by chance; every secret of the run is longer.
SHORTEST = 8


def load_secrets():
    """{kind: set of values} from every test's notes."""
    secrets = {}
    for notes in sorted(SECRETS.glob("*.json")):
        for kind, values in json.loads(notes.read_text()).items():
            secrets.setdefault(kind, set()).update(values)
    for record in sorted(SECRETS.glob("*.runtime")):
        for line in record.read_text().splitlines():
            secrets.setdefault("runtime control secret", set()).add(json.loads(line)["secret"])
    return secrets


def needles(secrets):
    """(bytes to find, kind) for each secret in each of its encodings."""
    found = []
    for kind, values in secrets.items():
        for value in values:
            if len(value) < SHORTEST:
                continue
            forms = {value, urllib.parse.quote(value, safe=""), base64.b64encode(value.encode()).decode().rstrip("=")}
            found.extend((form.encode(), kind) for form in forms)
    return found


def searched_files():
    for path in sorted(ARTIFACTS.rglob("*")):
        if not path.is_file() or path.is_symlink():
            continue
        relative = path.relative_to(ARTIFACTS).parts
        if relative[0] == "secrets" or "service" in relative[:2]:
            continue
        yield path
    yield from sorted((BUILD / "bin").glob("*.log"))
    yield from (Path(argument) for argument in sys.argv[1:] if not argument.startswith("--"))


def silent_tests():
    """Tests that marked themselves as handling secrets (<test>.ran) and
    then noted none: their notes went missing or came out empty."""
    silent = []
    for marker in sorted(SECRETS.glob("*.ran")):
        test = marker.stem
        noted = 0
        for notes in SECRETS.glob(f"{test}-*.json"):
            noted += sum(len(values) for values in json.loads(notes.read_text()).values())
        if not noted:
            silent.append(test)
    return silent


def main():
    require = "--require-notes" in sys.argv[1:]
    secrets = load_secrets()
    silent = silent_tests()
    if silent:
        print(f"secret scan: these tests ran a fixture that handles secrets and noted none: {', '.join(silent)}")
        return 1
    if not secrets:
        if require:
            # The whole run: its e2e tests always handle secrets.
            print("secret scan: no test noted any secret; nothing would have been searched for")
            return 1
        # Only e2e tests that note no secrets ran (a single suite picked by
        # hand): there is nothing to search for.
        print("secret scan: no secrets noted by the tests that ran; nothing to search for")
        return 0
    wanted = needles(secrets)
    hits = []
    files = 0
    for path in searched_files():
        try:
            content = path.read_bytes()
        except OSError:
            continue
        files += 1
        for needle, kind in wanted:
            at = content.find(needle)
            if at >= 0:
                # Never the secret itself: its kind and a short digest.
                digest = hashlib.sha256(needle).hexdigest()[:12]
                hits.append(f"{path}: byte {at}: {kind} (sha256 {digest}…)")
    counts = ", ".join(f"{len(values)} {kind}" for kind, values in sorted(secrets.items()))
    print(f"secret scan: {files} files searched for {counts}")
    if hits:
        print(f"secret scan: {len(hits)} hits:")
        for hit in hits:
            print("  " + hit)
        return 1
    print("secret scan: no hits")
    return 0


if __name__ == "__main__":
    sys.exit(main())
