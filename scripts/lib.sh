# Shared by the scripts in this folder, which source it: installing the Debian packages a
# script needs, and the number of parallel jobs.

# Installs those of the named Debian packages that are not installed yet, and nothing when
# all are, so that a second run is fast. Runs apt-get as root, or through sudo for another
# user; without sudo it names the missing packages and ends the script.
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "Install them as root (apt-get install ${missing[*]}) and start again." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The number of parallel build and test jobs: JOBS when it is set, else the number of
# processors, at most MAX when one is given.
job_count() {
    local max=${1:-0} count
    count=${JOBS:-$(nproc)}
    if [ -z "${JOBS:-}" ] && [ "$max" -gt 0 ] && [ "$count" -gt "$max" ]; then
        count=$max
    fi
    echo "$count"
}
