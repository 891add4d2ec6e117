// The home page: onboarding on first use, then the project list.
export { HomePage as component } from "../features/home/home-page";
