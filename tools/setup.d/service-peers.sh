#!/usr/bin/env bash
# Installs the outside servers the app side's peer tests talk to, into
# build/peers/service/node_modules: the MCP TypeScript SDK (a tool server), graphql
# with graphql-http (the GraphQL over HTTP reference server) and an OAuth 2.0 server.
# Does nothing when they are there already; a machine without npm or without the
# registry only loses the peer tests, which say so.
set -uo pipefail
root=${BUILD_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
prefix="$root/peers/service"
packages=(
  @modelcontextprotocol/sdk@1.32.2
  zod@3.25.76
  graphql@16.11.0
  graphql-http@1.22.4
  @node-oauth/oauth2-server@5.2.1
)
# A stamp names what was installed, so a changed list installs again.
stamp="$prefix/.installed"
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ] && exit 0
command -v npm >/dev/null 2>&1 || { echo "setup: npm missing, the service peers are not installed" >&2; exit 0; }
mkdir -p "$prefix"
if npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error "${packages[@]}" >/dev/null; then
  echo "${packages[*]}" > "$stamp"
else
  echo "setup: npm could not install the service peers" >&2
fi
exit 0
