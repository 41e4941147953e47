// The GraphQL over HTTP reference server (graphql-http, on the graphql package) with a
// small schema of the operations the app sends. A document that does not fit the schema
// is refused the way a real GraphQL server refuses it. Requests need
// "Authorization: Bearer <token>" with the token given on the command line.
//
//   node graphql-server.cjs TOKEN     prints "listening on 127.0.0.1:<port>"
'use strict';
const { tokenArgument, bearerAccepted, listenOnLoopback } = require('./common.cjs');
const http = require('node:http');
const { buildSchema } = require('graphql');
const { createHandler } = require('graphql-http/lib/use/http');

const token = tokenArgument('graphql-server.cjs');

const schema = buildSchema(`
  interface Error { message: String! }
  type InvalidInput implements Error { message: String! }
  type NotFound implements Error { message: String! }

  type Device { id: ID! slug: String! name: String! }
  input RegisterDeviceInput { name: String! platform: String! hostVersion: String! slug: String }
  type RegisterDeviceSuccess { device: Device! credential: String! }
  type DeviceSlugTaken implements Error { message: String! slug: String! }
  union RegisterDevicePayload = RegisterDeviceSuccess | DeviceSlugTaken | InvalidInput

  input PauseDeviceInput { deviceId: ID! }
  type PauseDeviceSuccess { device: Device }
  union PauseDevicePayload = PauseDeviceSuccess | NotFound | InvalidInput
  input ResumeDeviceInput { deviceId: ID! }
  type ResumeDeviceSuccess { device: Device }
  union ResumeDevicePayload = ResumeDeviceSuccess | NotFound | InvalidInput

  input ProvisionPersonalOrganizationInput { name: String }
  type ProvisionPersonalOrganizationSuccess { organizationId: ID! }
  union ProvisionPersonalOrganizationPayload = ProvisionPersonalOrganizationSuccess | InvalidInput

  type DriveS3Endpoint { bucket: String }

  type Approval { id: ID! status: String! }
  input ApproveApprovalInput { approvalId: ID! }
  input DenyApprovalInput { approvalId: ID! }
  type ApproveApprovalSuccess { approval: Approval! }
  type DenyApprovalSuccess { approval: Approval! }
  type ApprovalAlreadyDecided implements Error { message: String! approval: Approval! }
  type ApprovalNotDecidable implements Error { message: String! }
  union ApproveApprovalPayload = ApproveApprovalSuccess | ApprovalAlreadyDecided | ApprovalNotDecidable | NotFound
  union DenyApprovalPayload = DenyApprovalSuccess | ApprovalAlreadyDecided | ApprovalNotDecidable | NotFound

  type Query {
    driveS3Endpoint: DriveS3Endpoint
    viewer: String
  }

  type Mutation {
    registerDevice(input: RegisterDeviceInput!): RegisterDevicePayload!
    pauseDevice(input: PauseDeviceInput!): PauseDevicePayload!
    resumeDevice(input: ResumeDeviceInput!): ResumeDevicePayload!
    provisionPersonalOrganization(input: ProvisionPersonalOrganizationInput!): ProvisionPersonalOrganizationPayload!
    approveApproval(input: ApproveApprovalInput!): ApproveApprovalPayload!
    denyApproval(input: DenyApprovalInput!): DenyApprovalPayload!
  }
`);

// Unions resolve by the "__typename" each answer carries.
const rootValue = {
  viewer: () => 'peer',
  driveS3Endpoint: () => ({ bucket: 'own-bucket' }),
  registerDevice: ({ input }) =>
    input.slug === 'taken'
      ? { __typename: 'DeviceSlugTaken', slug: input.slug, message: 'taken' }
      : {
          __typename: 'RegisterDeviceSuccess',
          device: { id: 'dev-1', slug: input.slug || 'peer-mac', name: input.name },
          credential: 'peer-device-credential',
        },
  pauseDevice: ({ input }) => ({ __typename: 'PauseDeviceSuccess', device: { id: input.deviceId, slug: 's', name: 'n' } }),
  resumeDevice: ({ input }) => ({ __typename: 'ResumeDeviceSuccess', device: { id: input.deviceId, slug: 's', name: 'n' } }),
  provisionPersonalOrganization: () => ({ __typename: 'ProvisionPersonalOrganizationSuccess', organizationId: 'org-peer' }),
  approveApproval: ({ input }) => ({ __typename: 'ApproveApprovalSuccess', approval: { id: input.approvalId, status: 'APPROVED' } }),
  denyApproval: ({ input }) => ({ __typename: 'DenyApprovalSuccess', approval: { id: input.approvalId, status: 'DENIED' } }),
};

const handler = createHandler({ schema, rootValue });

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname !== '/graphql') {
    response.writeHead(404).end();
    return;
  }
  if (!bearerAccepted(request, response, token)) return;
  handler(request, response);
});

listenOnLoopback(server);
