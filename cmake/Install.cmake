# Installed layout: the program keeps its helpers beside it, as every "beside Halcyra" lookup expects.
#   bin/Halcyra                      link to ../lib/vestari/Halcyra
#   lib/vestari/Halcyra              the executable, with libhalcyra-ui.so and the DOSBox key map
#   lib/vestari/cores/               libretro cores a user adds (Debian's are found in their own folder)
#   lib/vestari/Supermodel/bin/      ringhost, beside where the Model 3 runtime goes
#   share/applications, share/icons/hicolor, share/metainfo
# Nothing that only the tests use is installed.
set(VESTARI_INSTALL_LIBDIR lib/vestari)
set(VESTARI_DESKTOP_ID org.vestari.Halcyra)
set(desktop_dir ${CMAKE_SOURCE_DIR}/app/desktop)

# Every install strips what it installs (the debug information stays in the build tree), and first records the
# folders it is about to create, and its DESTDIR, beside the manifest: the uninstall removes only those folders,
# and only below that DESTDIR.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)
set(VESTARI_INSTALL_FOLDERS [[bin;${VESTARI_INSTALL_LIBDIR}/cores;${VESTARI_INSTALL_LIBDIR}/Supermodel/bin;share/applications;share/metainfo;share/icons/hicolor/scalable/apps;share/icons/hicolor/256x256/apps]])
set(VESTARI_INSTALL_RECORD [[${CMAKE_BINARY_DIR}/install_record.txt]])")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallRecord.cmake)

if(TARGET Halcyra)
  install(TARGETS Halcyra RUNTIME DESTINATION ${VESTARI_INSTALL_LIBDIR})
  install(TARGETS halcyra-ui LIBRARY DESTINATION ${VESTARI_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/external-apps/Halcyra-DOSBox-0.82.2.map DESTINATION ${VESTARI_INSTALL_LIBDIR})
  install(DIRECTORY DESTINATION ${VESTARI_INSTALL_LIBDIR}/cores)
  # A relative link, so the tree can move with its prefix; /proc/self/exe resolves it to lib/vestari.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
  file(CREATE_LINK ../${VESTARI_INSTALL_LIBDIR}/Halcyra ${CMAKE_BINARY_DIR}/install-links/Halcyra SYMBOLIC)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install-links/Halcyra DESTINATION bin)

  install(FILES ${desktop_dir}/${VESTARI_DESKTOP_ID}.desktop DESTINATION share/applications)
  install(FILES ${desktop_dir}/${VESTARI_DESKTOP_ID}.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${desktop_dir}/${VESTARI_DESKTOP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
  install(FILES ${desktop_dir}/${VESTARI_DESKTOP_ID}.png DESTINATION share/icons/hicolor/256x256/apps)
endif()

if(TARGET ringhost)
  install(TARGETS ringhost RUNTIME DESTINATION ${VESTARI_INSTALL_LIBDIR}/Supermodel/bin)
endif()

# Removes what the last install wrote (install_manifest.txt), then the folders it created that are empty again.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing the installed files")

# The installed tree against the build folder's, and the desktop files against their validators.
if(TARGET Halcyra AND TARGET ringhost)
  add_test(NAME install.InstalledTreeRunsAsTheBuildFolderAndUninstallsCleanly
    COMMAND ${VESTARI_TEST_HOME} bash ${CMAKE_SOURCE_DIR}/tests/install/installed_tree_test.sh
            ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/tests/fixtures/nes/tone.nes)
  set_tests_properties(install.InstalledTreeRunsAsTheBuildFolderAndUninstallsCleanly PROPERTIES TIMEOUT 180 LABELS install)
  # A validator that is missing fails the test: tools/install-deps brings both.
  function(vestari_validation_test name tool)
    add_test(NAME install.${name}
      COMMAND ${VESTARI_TEST_HOME} sh -c "command -v ${tool} >/dev/null || { echo '${tool} is missing'; exit 1; }; exec \"$@\"" sh ${tool} ${ARGN})
    set_tests_properties(install.${name} PROPERTIES LABELS install)
  endfunction()
  vestari_validation_test(DesktopEntryValidates desktop-file-validate ${desktop_dir}/${VESTARI_DESKTOP_ID}.desktop)
  vestari_validation_test(MetainfoValidates appstreamcli validate --no-net ${desktop_dir}/${VESTARI_DESKTOP_ID}.metainfo.xml)
endif()
