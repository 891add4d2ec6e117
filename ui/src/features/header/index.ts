// The application header with its settings menu.
export { AppHeader, type AppHeaderProps } from "./app-header";
export { SettingsMenu } from "./settings-menu";
