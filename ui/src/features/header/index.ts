// The application header with its settings menu.
export { AppHeader } from "./app-header";
export { SettingsMenu } from "./settings-menu";
