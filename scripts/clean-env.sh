# Sourced by scripts/test.sh and scripts/soak.sh: the test run starts from
# an environment without the variables through which a user points the
# suite's programs at their own card, registry, home folders, display and
# desktop session, with a fresh home of its own. (Every test program sets
# its own environment as well, tests/support/TestEnvironment.h; this keeps
# the build and CTest itself away from the user's things too.)
#
# zeva_clean_environment   unsets them and points HOME at a new folder,
#                          removed when the script ends
zeva_clean_environment() {
  local name
  for name in ZEVA_REGISTRY_DIR ZEVACARD_RUNTIME_DIR ZEVA_DEBUG_OUTPUT ZEVA_MM_DRIVERS ZEVA_KERNEL_DRIVER \
    ZEVA_IDLE_COUNTER ZEVACARD_TOOL DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM \
    XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
    unset "$name"
  done
  ZEVA_TEST_HOME="$(mktemp -d "${TMPDIR:-/tmp}/zeva-test-home-XXXXXX")"
  export HOME="$ZEVA_TEST_HOME"
  trap 'rm -rf "$ZEVA_TEST_HOME"' EXIT
}
