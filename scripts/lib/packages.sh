# shellcheck shell=bash
# The Debian 12 packages the project's scripts need, in named groups, and the
# one function that installs them. Shared by scripts/install-deps.sh
# (install_packages build tests peers server_libs) and bench/run.sh
# (install_packages build peers server_libs bench); sourced, not run.
# The groups are read through a name reference, which shellcheck cannot see:
# shellcheck disable=SC2034

# Building subir-respaldo.
subir_packages_build=(build-essential g++ cmake ninja-build pkg-config
    libssl-dev openssl libasio-dev)
# The test suite, the sanitizer build and the fuzz targets (clang's
# libFuzzer runtime); python3 for the scripted peers of some end-to-end tests
# and bench/test_report.py.
subir_packages_tests=(libgtest-dev libgmock-dev googletest clang libclang-rt-14-dev
    python3 ca-certificates)
# The FTPS peers and the tools the test and benchmark scripts run beside
# them.
subir_packages_peers=(vsftpd curl lftp procps iproute2 util-linux passwd diffutils)
# The shared libraries of the unpacked proftpd, its mod_tls and pure-ftpd
# (scripts/lib/unpacked-servers.sh unpacks the servers themselves).
subir_packages_server_libs=(libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0
    libmemcached11 libmemcachedutil2 libncursesw6 libpam0g libpam-modules
    libpcre2-8-0 libpcre2-posix3 libsodium23 libssl3 libtinfo6 zlib1g)
# The benchmark alone: GNU time, the chart and bench/report.py.
subir_packages_bench=(time gnuplot-nox python3)

# install_packages GROUP...: installs the packages of those groups that are
# not installed yet, as root. Quick when all are there. Sets apt_updated=yes
# once it has run apt-get update, which unpack_debs
# (scripts/lib/unpacked-servers.sh) reads.
install_packages() {
    local name packages=() listing installed package missing=()
    local policy=/usr/sbin/policy-rc.d made_policy=no status=0
    for name in "$@"; do
        local -n group=subir_packages_$name
        packages+=("${group[@]}")
        unset -n group
    done
    # dpkg-query exits non-zero when any listed package is unknown or absent;
    # what it printed for the others is still right.
    listing=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
    installed=" $(awk '$NF == "installed" && $(NF-1) == "ok" { printf "%s ", $1 }' <<<"$listing")"
    for package in "${packages[@]}"; do
        # A package in two groups is asked for once.
        [[ "$installed" == *" $package "* || " ${missing[*]} " == *" $package "* ]] ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    echo "${0##*/}: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if [ "${apt_updated:-no}" != yes ]; then
        apt-get update -q || return
        apt_updated=yes
    fi
    # Where an init system runs, vsftpd's package would start its own service
    # on port 21; the tests and the benchmark never use it.
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod +x "$policy"
        made_policy=yes
    fi
    apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
    if [ "$made_policy" = yes ]; then rm -f "$policy"; fi
    return "$status"
}
