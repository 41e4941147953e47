// An OAuth 2.0 authorization server built on @node-oauth/oauth2-server, routed at the
// identity provider's paths: "/user_management/authorize" (the user is signed in
// already, so it redirects at once with a code and the state) and
// "/user_management/authenticate" (the code exchange with PKCE, and refresh). The one
// client is public: it authenticates with its PKCE verifier, not a secret. Loopback
// redirect URIs on 127.0.0.1 with the path "/callback" are accepted.
//
//   node oauth-server.cjs CLIENT_ID     prints "listening on 127.0.0.1:<port>"
'use strict';
const http = require('node:http');
const crypto = require('node:crypto');
const OAuth2Server = require('@node-oauth/oauth2-server');
const { Request, Response } = OAuth2Server;
const { tokenArgument, readBody, listenOnLoopback } = require('./common.cjs');

const clientId = tokenArgument('oauth-server.cjs');
// Registered redirect: loopback on 127.0.0.1 at any port (validateRedirectUri below).
const client = { id: clientId, grants: ['authorization_code', 'refresh_token'], redirectUris: ['http://127.0.0.1/callback'] };
const user = { id: 'user_peer', email: 'peer@example.com' };

const codes = new Map();
const accessTokens = new Map();
const refreshTokens = new Map();

const model = {
  async getClient(id) {
    return id === clientId ? client : null;
  },
  async validateRedirectUri(uri) {
    return /^http:\/\/127\.0\.0\.1:[0-9]+\/callback$/.test(uri);
  },
  async saveAuthorizationCode(code, savedClient, savedUser) {
    const stored = { ...code, client: savedClient, user: savedUser };
    codes.set(code.authorizationCode, stored);
    return stored;
  },
  async getAuthorizationCode(code) {
    return codes.get(code) || null;
  },
  async revokeAuthorizationCode(code) {
    return codes.delete(code.authorizationCode);
  },
  async generateAccessToken() {
    // A token whose claims name the user, as the identity provider's tokens do.
    const claims = Buffer.from(JSON.stringify({ sub: user.id, jti: crypto.randomUUID() })).toString('base64url');
    return `eyJhbGciOiJub25lIn0.${claims}.peer`;
  },
  async saveToken(token, savedClient, savedUser) {
    const stored = { ...token, client: savedClient, user: savedUser };
    accessTokens.set(token.accessToken, stored);
    if (token.refreshToken) refreshTokens.set(token.refreshToken, stored);
    return stored;
  },
  async getAccessToken(token) {
    return accessTokens.get(token) || null;
  },
  async getRefreshToken(token) {
    return refreshTokens.get(token) || null;
  },
  async revokeToken(token) {
    return refreshTokens.delete(token.refreshToken);
  },
};

const oauth = new OAuth2Server({ model, accessTokenLifetime: 3600, allowEmptyState: false });

function send(oauthResponse, response) {
  const headers = { ...oauthResponse.headers };
  const body = oauthResponse.body && Object.keys(oauthResponse.body).length ? JSON.stringify(oauthResponse.body) : '';
  if (body) headers['content-type'] = 'application/json';
  response.writeHead(oauthResponse.status || 200, headers);
  response.end(body);
}

const server = http.createServer(async (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const oauthResponse = new Response({ headers: {} });
  try {
    if (request.method === 'GET' && url.pathname === '/user_management/authorize') {
      const oauthRequest = new Request({
        method: 'GET',
        headers: request.headers,
        query: Object.fromEntries(url.searchParams),
        body: {},
      });
      await oauth.authorize(oauthRequest, oauthResponse, { authenticateHandler: { handle: () => user } });
      send(oauthResponse, response);
      return;
    }
    if (request.method === 'POST' && url.pathname === '/user_management/authenticate') {
      const form = new URLSearchParams(await readBody(request));
      const oauthRequest = new Request({
        method: 'POST',
        headers: request.headers,
        query: {},
        body: Object.fromEntries(form),
      });
      await oauth.token(oauthRequest, oauthResponse, {
        requireClientAuthentication: { authorization_code: false, refresh_token: false },
        alwaysIssueNewRefreshToken: true,
      });
      send(oauthResponse, response);
      return;
    }
    response.writeHead(404).end();
  } catch (error) {
    if (oauthResponse.status && oauthResponse.status >= 300 && oauthResponse.status < 400) {
      send(oauthResponse, response);  // an error redirect back to the app
      return;
    }
    response.writeHead(error.code || 500, { 'content-type': 'application/json' });
    response.end(JSON.stringify({ error: error.name || 'server_error', error_description: error.message }));
  }
});

listenOnLoopback(server);
