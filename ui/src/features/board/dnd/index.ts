export * from "./geometry";
export * from "./collision";
export * from "./pointer";
export * from "./decisions";
export * from "./drop-writes";
export * from "./held-column";
export * from "./click";
export * from "./card-window";
