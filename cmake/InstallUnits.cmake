# Install-time part of the layout: the systemd units and the cron line name the installed
# program, so they are made for the prefix the installation uses (cmake --install --prefix,
# or the packaging prefix). Under /usr the units go where systemd looks for them; elsewhere they
# are examples beside the documentation.
string(REGEX REPLACE "/+$" "" zmr_prefix "${CMAKE_INSTALL_PREFIX}")
if(zmr_prefix STREQUAL "")
  set(zmr_prefix "/")
endif()
set(ZMR_BIN "${zmr_prefix}/bin/zmr")
if(zmr_prefix STREQUAL "/usr")
  set(zmr_unit_dir "${zmr_prefix}/lib/systemd/system")
else()
  set(zmr_unit_dir "${zmr_prefix}/share/doc/zmr/systemd")
endif()
configure_file("${ZMR_DIST_DIR}/systemd/zmr@.service.in" "${ZMR_STAGE_DIR}/zmr@.service" @ONLY)
configure_file("${ZMR_DIST_DIR}/systemd/zmr@.timer" "${ZMR_STAGE_DIR}/zmr@.timer" COPYONLY)
configure_file("${ZMR_DIST_DIR}/zmr.cron.in" "${ZMR_STAGE_DIR}/zmr.cron" @ONLY)
file(INSTALL "${ZMR_STAGE_DIR}/zmr@.service" "${ZMR_STAGE_DIR}/zmr@.timer" DESTINATION "${zmr_unit_dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${ZMR_STAGE_DIR}/zmr.cron" DESTINATION "${zmr_prefix}/share/doc/zmr/examples"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
