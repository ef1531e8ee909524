# Sourced by the bench scripts that measure earlier engines: resolves a reference and
# extracts its tree. Needs $root (the work tree) and $build (build/bench).

# The two named engines resolve to their tags, or to these commits in a clone without tags.
declare -A known_engines=(
    [engine-baseline]=bbe1c0b3845a87e826a8f26a1a23afb26ed5a939 # the straightforward engine
    [engine-v1]=577f56b750d8306073dc2fec2397f819a8e92611       # after the first speed step
)

# Sets commit to the commit of REV ($1) and extracts its tree afresh into
# $build/src-$commit, so the tree always matches the commit. Exits 2 if REV names none.
extract_ref() {
    if ! commit="$(git -C "$root" rev-parse -q --verify "$1^{commit}")"; then
        commit="${known_engines[$1]:-}"
        [ -n "$commit" ] || { echo "$(basename "$0"): no commit $1" >&2; exit 2; }
    fi
    rm -rf "$build/src-$commit"
    mkdir -p "$build/src-$commit"
    git -C "$root" archive "$commit" | tar -x -C "$build/src-$commit"
}
