import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppStatePage } from "./AppStatePage";

const rootElement = document.getElementById("root");
if (!rootElement) throw new Error("root element missing");

createRoot(rootElement).render(
  <StrictMode>
    <AppStatePage />
  </StrictMode>,
);
