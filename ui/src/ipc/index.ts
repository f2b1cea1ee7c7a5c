export { IpcError, setTransport, windowLabel, type IpcTransport } from './bridge';
export * from './commands';
export * from './events';
export * from './plugins';
export type * from './types';
export * from './search';
