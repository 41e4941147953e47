// A tool server built on the official MCP TypeScript SDK: a stateless Streamable HTTP
// server with one tool, "echo", which answers the arguments it was given as a text.
// "/mcp" answers as an event stream and "/json/mcp" as plain JSON. Requests need
// "Authorization: Bearer <token>" with the token given on the command line.
//
//   node mcp-tool-server.cjs TOKEN     prints "listening on 127.0.0.1:<port>"
'use strict';
const { tokenArgument, bearerAccepted, readBody, listenOnLoopback } = require('./common.cjs');
const http = require('node:http');
const { McpServer } = require('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = require('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { z } = require('zod');

const token = tokenArgument('mcp-tool-server.cjs');

function toolServer() {
  const server = new McpServer({ name: 'vabe-peer-tools', version: '1.0.0' });
  server.registerTool(
    'echo',
    { description: 'Answers its arguments', inputSchema: { word: z.string(), approval_id: z.string().optional() } },
    async (args) => ({ content: [{ type: 'text', text: JSON.stringify(args) }] }),
  );
  return server;
}

const httpServer = http.createServer(async (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const json = url.pathname === '/json/mcp';
  if (url.pathname !== '/mcp' && !json) {
    response.writeHead(404).end();
    return;
  }
  if (!bearerAccepted(request, response, token)) return;
  try {
    const body = JSON.parse(await readBody(request));
    // Stateless: a server and a transport per request, no session id.
    const server = toolServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: json });
    response.on('close', () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(request, response, body);
  } catch (error) {
    if (!response.headersSent) response.writeHead(500, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ error: { message: String(error && error.message) } }));
  }
});

listenOnLoopback(httpServer);
