# Where an installation puts things, relative to its prefix: GNU's folders for what carries the
# package's own names, and folders of the package's own for the stand-in framework. The stand-in
# has the header paths and namespace of a real CppMicroServices, so none of it goes where hosts
# look by default (the prefix's include/ and lib/, on every host's paths when the prefix is
# /usr/local): a host of a real CppMicroServices installed in the same prefix sees only the real
# one, and hosts of this package reach the stand-in through the package's targets and RUNPATHs.
include(GNUInstallDirs)
set(HTTPCLIENT_INSTALL_OWN_NAME quillmark-httpclient)
set(HTTPCLIENT_INSTALL_OWN_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${HTTPCLIENT_INSTALL_OWN_NAME})
set(HTTPCLIENT_INSTALL_STANDIN_INCLUDEDIR
    ${CMAKE_INSTALL_INCLUDEDIR}/${HTTPCLIENT_INSTALL_OWN_NAME}/framework)

# Installed programs (bin/) and libraries find their neighbours in the prefix's library folder,
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN")
# and, where a framework installs anything there, in the package's own.
set(HTTPCLIENT_INSTALL_OWN_RPATH
    "$ORIGIN/../${HTTPCLIENT_INSTALL_OWN_LIBDIR};$ORIGIN/${HTTPCLIENT_INSTALL_OWN_NAME}")
