#!/bin/bash
# `make run` on a fresh clone builds the recorder and the board's programs
# and none of the test programs, benches or fuzz targets: they take most of
# a first build. The Makefile's own commands configure a fresh tree, whose
# target graph then says what the run's build would make.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/build
plan=$(make -n -s -C "$src" run BUILD="$tree" JOBS=1 ARGS=) || { echo "make -n run failed"; exit 1; }
configure=$(grep -E '^cmake -S ' <<< "$plan")
build=$(grep -E '^cmake --build ' <<< "$plan")
[ -n "$configure" ] && [ -n "$build" ] || { echo "make run neither configures nor builds:"; echo "$plan"; exit 1; }
target=$(sed -nE 's/.*--target[ =]([^ ]+).*/\1/p' <<< "$build")
[ -n "$target" ] || { echo "make run builds the whole tree: $build"; exit 1; }
# The run's target is a custom one: the graph leaves those out unless asked.
mkdir -p "$tree"
echo 'set(GRAPHVIZ_CUSTOM_TARGETS TRUE)' > "$tree/CMakeGraphVizOptions.cmake"
(cd "$src" && eval "$configure --graphviz=$work/graph/targets.dot") > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
# Every target the run's one depends on, however deep.
[ -f "$work/graph/targets.dot.$target" ] || { echo "no target $target"; exit 1; }
built=$(sed -nE 's/.*\[ label = "([^"]+)".*/\1/p' "$work/graph/targets.dot.$target" | sort -u)
rc=0
for program in recorder panel keypad_d syslogd board-root; do
    grep -qx -- "$program" <<< "$built" || { echo "make run does not build $program"; rc=1; }
done
for dir in "$tree"/tests/CMakeFiles/*.dir "$tree"/bench/CMakeFiles/*.dir "$tree"/fuzz/CMakeFiles/*.dir; do
    [ -d "$dir" ] || continue
    name=$(basename "$dir" .dir)
    grep -qx -- "$name" <<< "$built" && { echo "make run builds $name"; rc=1; }
done
exit $rc
