# What a desktop and a distribution expect beside the programs: manual pages,
# bash completion for ferrow-cli, and the AppStream metadata of software
# centres.

set(FERROW_HOMEPAGE "https://ferrow.example.org/" CACHE STRING
    "Ferrow's web page, named in the AppStream metadata and the package (its screenshot is window.png there)")

# ferrow-cli(1) is made from the program's own help, so it names every
# command and option; ferrow(1) is written by hand.
set(man_dir ${CMAKE_BINARY_DIR}/man)
configure_file(res/man/ferrow.1.in ${man_dir}/ferrow.1 @ONLY)
if(TARGET ferrow-cli)
  add_custom_command(
    OUTPUT ${man_dir}/ferrow-cli.1
    COMMAND ${CMAKE_SOURCE_DIR}/res/man/make-cli-man.sh $<TARGET_FILE:ferrow-cli> ${PROJECT_VERSION}
            ${CMAKE_SOURCE_DIR}/res/man/ferrow-cli.1.in > ${man_dir}/ferrow-cli.1
    DEPENDS ferrow-cli res/man/make-cli-man.sh res/man/ferrow-cli.1.in
    COMMENT "Writing ferrow-cli(1) from its help"
    VERBATIM)
  add_custom_target(man_pages ALL DEPENDS ${man_dir}/ferrow-cli.1)
  install(FILES ${man_dir}/ferrow-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES res/completion/ferrow-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
install(FILES ${man_dir}/ferrow.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(metainfo com.brackwatersystems.Ferrow.metainfo.xml)
configure_file(res/${metainfo} ${CMAKE_BINARY_DIR}/${metainfo} @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
