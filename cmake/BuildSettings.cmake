# Every value the program takes from its build, in one generated header
# (build_settings.h, target quorix_build_settings). Modules never hard-code
# these; presets and -D options change them.

set(QUORIX_SERVICE_HOST "vizidu.quorix.app" CACHE STRING "Host of the service API, legal pages and release manifest")
set(QUORIX_SERVICE_PORT "" CACHE STRING "Port of the service (empty: the https default)")
set(QUORIX_EXTRA_CA_FILE "" CACHE STRING "Extra CA certificate (PEM) trusted for the service; demo builds only")
set(QUORIX_RELEASE_PUBLIC_KEY_FILE "" CACHE STRING "Ed25519 public key (PEM) that release manifests are checked against, read at run time")
set(QUORIX_CONNECTIVITY_CHECK_URL "https://www.gstatic.com/generate_204" CACHE STRING "URL-test address of the runtime (answers 204)")
set(QUORIX_DOH_SERVER_NAME "cloudflare-dns.com" CACHE STRING "TLS name of the DNS-over-HTTPS resolver at 1.1.1.1")
set(QUORIX_TRUSTED_RELEASE_HOSTS "" CACHE STRING "Hosts a release manifest and its download may come from (empty: the service host, its bare domain and the RuStore hosts)")
set(QUORIX_STORE_RELEASE_HOSTS "rustore.ru;www.rustore.ru;apps.rustore.ru" CACHE STRING "Application store hosts a store release may point at")
set(QUORIX_KARING_DOWNLOAD_PAGE "https://karing.app/download" CACHE STRING "Download page of the Karing client")
set(QUORIX_DEFAULT_DIRECT_DOMAIN_SUFFIXES
  "yandex.ru;ya.ru;vk.com;mail.ru;ok.ru;gosuslugi.ru;sberbank.ru;ozon.ru;wildberries.ru"
  CACHE STRING "Domain suffixes routed outside the tunnel when the service sends none")
set(QUORIX_STANDARD_APPLICATION_PACKAGE_IDS
  "ru.mail.mailapp;org.telegram.messenger;com.whatsapp"
  CACHE STRING "Base set of application package ids excluded from the tunnel")
option(QUORIX_REQUIRE_PROTECTED_RUNTIME
  "The VPN helper starts only a runtime that no one but the administrator can change (off only for development trees)" ON)
set(QUORIX_UPDATE_SIGNER_SUBJECT "CN=Quorix" CACHE STRING "Exact subject of the certificate that signs Windows installers")
option(QUORIX_ACCEPT_UNSIGNED_INTERNAL_UPDATES
  "Windows installers of the internal and store channels may come without an Authenticode signature (internal test builds only)" OFF)
set(QUORIX_VERSION_NAME "${PROJECT_VERSION}" CACHE STRING "Version name shown and reported")
set(QUORIX_BUILD_NUMBER "1" CACHE STRING "Build number reported to the service and compared by updates")

if(QUORIX_TRUSTED_RELEASE_HOSTS STREQUAL "")
  # The service host, its bare domain ("vizidu.quorix.app" -> "quorix.app")
  # and the store's hosts.
  set(_trusted_hosts "${QUORIX_SERVICE_HOST}")
  string(REGEX MATCH "[^.]+\\.[^.]+$" _bare_domain "${QUORIX_SERVICE_HOST}")
  if(_bare_domain AND NOT _bare_domain STREQUAL QUORIX_SERVICE_HOST)
    list(APPEND _trusted_hosts "${_bare_domain}")
  endif()
  list(APPEND _trusted_hosts ${QUORIX_STORE_RELEASE_HOSTS})
else()
  set(_trusted_hosts "${QUORIX_TRUSTED_RELEASE_HOSTS}")
endif()

if(NOT QUORIX_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "QUORIX_BUILD_NUMBER must be a decimal number, got '${QUORIX_BUILD_NUMBER}'")
endif()
if(NOT QUORIX_SERVICE_PORT STREQUAL "" AND NOT QUORIX_SERVICE_PORT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "QUORIX_SERVICE_PORT must be empty or a number")
endif()

# Turns a CMake list into the body of a C++ brace initializer of string views.
function(_quorix_string_list out)
  set(items "")
  foreach(item IN LISTS ARGN)
    string(APPEND items "    \"${item}\",\n")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

if(QUORIX_SERVICE_PORT STREQUAL "")
  set(QUORIX_SERVICE_PORT_VALUE 0)
  set(QUORIX_SERVICE_ORIGIN "https://${QUORIX_SERVICE_HOST}")
else()
  set(QUORIX_SERVICE_PORT_VALUE ${QUORIX_SERVICE_PORT})
  set(QUORIX_SERVICE_ORIGIN "https://${QUORIX_SERVICE_HOST}:${QUORIX_SERVICE_PORT}")
endif()
_quorix_string_list(QUORIX_TRUSTED_RELEASE_HOSTS_ITEMS ${_trusted_hosts})
_quorix_string_list(QUORIX_DIRECT_SUFFIX_ITEMS ${QUORIX_DEFAULT_DIRECT_DOMAIN_SUFFIXES})
_quorix_string_list(QUORIX_PACKAGE_ID_ITEMS ${QUORIX_STANDARD_APPLICATION_PACKAGE_IDS})
list(LENGTH _trusted_hosts QUORIX_TRUSTED_RELEASE_HOSTS_COUNT)
list(LENGTH QUORIX_DEFAULT_DIRECT_DOMAIN_SUFFIXES QUORIX_DIRECT_SUFFIX_COUNT)
list(LENGTH QUORIX_STANDARD_APPLICATION_PACKAGE_IDS QUORIX_PACKAGE_ID_COUNT)

if(QUORIX_REQUIRE_PROTECTED_RUNTIME)
  set(QUORIX_REQUIRE_PROTECTED_RUNTIME_VALUE true)
else()
  set(QUORIX_REQUIRE_PROTECTED_RUNTIME_VALUE false)
endif()

if(QUORIX_ACCEPT_UNSIGNED_INTERNAL_UPDATES)
  set(QUORIX_ACCEPT_UNSIGNED_INTERNAL_UPDATES_VALUE true)
else()
  set(QUORIX_ACCEPT_UNSIGNED_INTERNAL_UPDATES_VALUE false)
endif()
if(QUORIX_UPDATE_SIGNER_SUBJECT MATCHES "[\"\\]")
  message(FATAL_ERROR "QUORIX_UPDATE_SIGNER_SUBJECT must not contain quotes or backslashes")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
  ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings_paths.cpp.in
  ${CMAKE_BINARY_DIR}/generated/build_settings_paths.cpp @ONLY)
add_library(quorix_build_settings STATIC ${CMAKE_BINARY_DIR}/generated/build_settings_paths.cpp)
target_include_directories(quorix_build_settings PUBLIC ${CMAKE_BINARY_DIR}/generated)
set_target_properties(quorix_build_settings PROPERTIES POSITION_INDEPENDENT_CODE ON)
