// What the peer servers share: the bearer token check and listening on 127.0.0.1.
'use strict';

// The token given on the command line; exits with usage text when there is none.
function tokenArgument(script) {
  const token = process.argv[2];
  if (!token) {
    console.error(`usage: ${script} TOKEN`);
    process.exit(2);
  }
  return token;
}

// Answers 401 and gives false unless the request carries "Authorization: Bearer <token>".
function bearerAccepted(request, response, token) {
  if (request.headers.authorization === `Bearer ${token}`) return true;
  response.writeHead(401, { 'Content-Type': 'application/json' });
  response.end(JSON.stringify({ error: { message: 'Unauthorized' } }));
  return false;
}

// The whole body of a request, as text.
function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

// Listens on 127.0.0.1 at an ephemeral port and says where; SIGTERM ends it.
function listenOnLoopback(server) {
  server.listen(0, '127.0.0.1', () => console.log(`listening on 127.0.0.1:${server.address().port}`));
  process.on('SIGTERM', () => server.close(() => process.exit(0)));
}

module.exports = { tokenArgument, bearerAccepted, readBody, listenOnLoopback };
