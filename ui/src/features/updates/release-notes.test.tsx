import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ReleaseNotes } from "./release-notes";

vi.mock("../../components/markdown", () => {
  throw new Error("chunk missing");
});

describe("release notes whose Markdown view cannot be loaded", () => {
  it("shows the notes as plain text instead of failing the page", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<ReleaseNotes notes={"- **Faster** board"} />);
    expect(await screen.findByText("- **Faster** board")).toBeInTheDocument();
    expect(console.error).toHaveBeenCalled();
  });
});
