#!/usr/bin/env bash
# Installs what platelocate needs from Debian (as root, or through sudo), then configures and
# builds it in build/ (or the directory given as the first argument, with any further CMake
# options after it). Safe to run again: packages already present are not asked for.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

packages=(
    build-essential cmake ninja-build pkg-config
    libopencv-dev qtbase5-dev zlib1g-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xdotool x11-utils time
    clang libclang-rt-14-dev
    chromium # renders the report of platelocate-batch in its test
    clang-format # the format check of the test command
    opencv-data  # the cascade the learned detector's benchmark compares against
    tesseract-ocr # the reader's benchmark compares against it; a test reads rendered plates with it
    gstreamer1.0-plugins-base # the test of a video pipeline asked for with "gstreamer:"
    # training the learned detector, the Python module and its cluster runs
    python3-dev python3-numpy python3-opencv python3-pytest pybind11-dev python3-distributed
    python3-torch python3-torchvision python3-onnx
    # the plate renderer of train/: drawing, and the fonts it draws characters with
    python3-pil fonts-roadgeek fonts-opendin fonts-routed-gothic fonts-dejavu-core
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update -qq
    # through env, so that the setting survives sudo
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
