# The service the app side talks to by default. A build for another deployment sets
# these (cmake -DVABE_QUILLMERE_API_URL=...); settings still override them at run time.
set(VABE_QUILLMERE_API_URL "https://api.quillmere.com" CACHE STRING "the service's API origin")
set(VABE_QUILLMERE_APP_URL "https://app.quillmere.com" CACHE STRING "the service's dashboard origin")
set(VABE_QUILLMERE_WORKOS_API_URL "https://auth.quillmere.com" CACHE STRING "the identity provider's origin")
set(VABE_QUILLMERE_WORKOS_CLIENT_ID "client_01JVABEMACAPPPRODUCTION000" CACHE STRING "the app's client id there")
# Its own definitions differ from those the library's precompiled header was made with.
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/VabeKit/service/SessionEnvironment.cpp PROPERTY
  SKIP_PRECOMPILE_HEADERS ON)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/VabeKit/service/SessionEnvironment.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS
  "VABE_QUILLMERE_API_URL=\"${VABE_QUILLMERE_API_URL}\""
  "VABE_QUILLMERE_APP_URL=\"${VABE_QUILLMERE_APP_URL}\""
  "VABE_QUILLMERE_WORKOS_API_URL=\"${VABE_QUILLMERE_WORKOS_API_URL}\""
  "VABE_QUILLMERE_WORKOS_CLIENT_ID=\"${VABE_QUILLMERE_WORKOS_CLIENT_ID}\"")
