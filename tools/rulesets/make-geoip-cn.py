#!/usr/bin/env python3
"""Writes the CIDR ranges of one country (CN by default) from Debian's geoip-database.

Reads the legacy GeoIP country databases (GeoIP.dat, GeoIPv6.dat) by walking their binary
tree and prints the merged, sorted ranges one per line: IPv4 first, then IPv6.

    python3 tools/rulesets/make-geoip-cn.py > assets/rulesets/geoip-cn.txt

--verify asks geoiplookup (Debian's geoip-bin) about one address of every country found, so a
wrong code table or a misread tree shows up before the file ships.
"""

import argparse
import ipaddress
import os
import shutil
import subprocess
import sys

COUNTRY_BEGIN = 16776960
RECORD_LENGTH = 3
EDITION_COUNTRY = 1
EDITION_COUNTRY_V6 = 12
# The structure info sits within the last few bytes: three 0xFF bytes, then the edition.
STRUCTURE_INFO_MAX_SIZE = 20

# The legacy format's country index, in the order the databases were built with.
COUNTRY_CODES = (
    "--", "AP", "EU", "AD", "AE", "AF", "AG", "AI", "AL", "AM", "CW", "AO", "AQ", "AR", "AS",
    "AT", "AU", "AW", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BM", "BN",
    "BO", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI",
    "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM",
    "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR",
    "SX", "GA", "GB", "GD", "GE", "GF", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS",
    "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO",
    "IQ", "IR", "IS", "IT", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR",
    "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA",
    "MC", "MD", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU",
    "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT",
    "PW", "PY", "QA", "RE", "RO", "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI",
    "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG",
    "TH", "TJ", "TK", "TM", "TN", "TO", "TL", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM",
    "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "RS",
    "ZA", "ZM", "ME", "ZW", "A1", "A2", "O1", "AX", "GG", "IM", "JE", "BL", "MF", "BQ", "SS",
    "O1",
)


class DatabaseError(Exception):
    pass


def read_edition(data):
    pos = len(data) - 3
    for _ in range(STRUCTURE_INFO_MAX_SIZE):
        if pos < 0:
            break
        if data[pos:pos + 3] == b"\xff\xff\xff":
            return data[pos + 3]
        pos -= 1
    raise DatabaseError("no structure info at the end of the file")


def walk(data, bits):
    """Yields (network, country index) for every leaf of the tree."""
    node_count = COUNTRY_BEGIN
    stack = [(0, 0, 0)]  # node, prefix bits so far, depth
    while stack:
        node, prefix, depth = stack.pop()
        if depth >= bits:
            raise DatabaseError(f"tree deeper than {bits} bits at node {node}")
        offset = node * 2 * RECORD_LENGTH
        if offset + 2 * RECORD_LENGTH > len(data):
            raise DatabaseError(f"node {node} lies past the end of the file")
        # Right branch is pushed first so the walk comes out in address order.
        for bit in (1, 0):
            start = offset + bit * RECORD_LENGTH
            record = int.from_bytes(data[start:start + RECORD_LENGTH], "little")
            child_prefix = (prefix << 1) | bit
            if record >= node_count:
                length = depth + 1
                yield child_prefix << (bits - length), length, record - COUNTRY_BEGIN
            else:
                stack.append((record, child_prefix, depth + 1))


def ranges_by_country(path, expected_edition, bits):
    with open(path, "rb") as f:
        data = f.read()
    edition = read_edition(data)
    if edition >= 106:  # old files marked their edition this way
        edition -= 105
    if edition != expected_edition:
        raise DatabaseError(f"{path}: edition {edition}, expected {expected_edition}")
    make = ipaddress.IPv4Network if bits == 32 else ipaddress.IPv6Network
    found = {}
    for value, length, index in walk(data, bits):
        if index >= len(COUNTRY_CODES):
            raise DatabaseError(f"{path}: country index {index} outside the code table")
        found.setdefault(index, []).append(make((value, length)))
    return found


def is_foreign_v6_space(net):
    # The v6 file also answers for IPv4 (mapped, compatible, 6to4, Teredo); those come from the
    # IPv4 file already, and only global unicast is worth a rule.
    return not net.subnet_of(ipaddress.IPv6Network("2000::/3")) or any(
        net.overlaps(ipaddress.IPv6Network(p)) for p in ("2002::/16", "2001::/32"))


def verify(path, found, tool):
    """Compares one address per country with geoiplookup's answer; returns the mismatches."""
    bad = []
    checked = 0
    for index, nets in sorted(found.items()):
        if index == 0:
            continue
        checked += 1
        address = str(nets[len(nets) // 2][0])
        out = subprocess.run([tool, "-f", path, address], capture_output=True, text=True).stdout
        answer = out.split(":", 1)[-1].strip().split(",", 1)[0]
        if answer != COUNTRY_CODES[index]:
            bad.append(f"{address}: table says {COUNTRY_CODES[index]}, {tool} says {out.strip()}")
    return checked, bad


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--country", default="CN")
    parser.add_argument("--v4", default="/usr/share/GeoIP/GeoIP.dat")
    parser.add_argument("--v6", default="/usr/share/GeoIP/GeoIPv6.dat",
                        help="empty to leave IPv6 out")
    parser.add_argument("--verify", action="store_true",
                        help="check the code table against geoiplookup and geoiplookup6")
    args = parser.parse_args()

    wanted = args.country.upper()
    if wanted not in COUNTRY_CODES:
        parser.error(f"unknown country code {wanted}")
    indexes = [i for i, code in enumerate(COUNTRY_CODES) if code == wanted]

    sources = [(args.v4, EDITION_COUNTRY, 32, "geoiplookup")]
    if args.v6:
        sources.append((args.v6, EDITION_COUNTRY_V6, 128, "geoiplookup6"))

    lines = []
    try:
        for path, edition, bits, tool in sources:
            found = ranges_by_country(path, edition, bits)
            if args.verify:
                if not shutil.which(tool):
                    sys.exit(f"--verify needs {tool} (Debian package geoip-bin)")
                checked, bad = verify(path, found, tool)
                if bad:
                    sys.exit("code table disagrees with " + tool + ":\n" + "\n".join(bad))
                print(f"{os.path.basename(path)}: {checked} countries agree with {tool}",
                      file=sys.stderr)
            nets = [n for i in indexes for n in found.get(i, [])]
            if bits == 128:
                nets = [n for n in nets if not is_foreign_v6_space(n)]
            merged = list(ipaddress.collapse_addresses(nets))
            print(f"{os.path.basename(path)}: {len(merged)} ranges for {wanted}", file=sys.stderr)
            lines.extend(str(n) for n in merged)
    except (OSError, DatabaseError) as e:
        sys.exit(f"make-geoip-cn: {e}")

    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
