# Package checks shared by the project's scripts. Source it, then call
# ensure_packages with Debian package names.

missing_packages() {
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            printf '%s ' "$pkg"
        fi
    done
}

apt_updated=0
ensure_packages() {
    local missing
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "installing: $missing"
        if [ "$apt_updated" -eq 0 ]; then
            DEBIAN_FRONTEND=noninteractive apt-get update -qq
            apt_updated=1
        fi
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
        return 0
    fi
    echo "missing Debian packages: $missing" >&2
    echo "install them with: sudo apt-get install $missing" >&2
    exit 1
}
