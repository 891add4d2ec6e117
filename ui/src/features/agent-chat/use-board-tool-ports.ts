// The project's board, as the brokered tools reach it: the cached issues and the board's own write
// hooks, so the board shows every change the agent makes at once.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { queryKeys } from "../../lib/api";
import type { IssueCache } from "../../lib/types";
import { readEpicOrder, useCreateIssue, useSetBoardOrder, useStatusMutation, useUpdateIssue, writeEpicOrder } from "../issues";
import type { BoardToolPorts } from "./board-tools";

export function useBoardToolPorts(projectPath: string): BoardToolPorts {
  const client = useQueryClient();
  const create = useCreateIssue(projectPath).mutateAsync;
  const update = useUpdateIssue(projectPath).mutateAsync;
  const status = useStatusMutation(projectPath).mutateAsync;
  const setBoardOrder = useSetBoardOrder(projectPath);
  return useMemo(
    () => ({
      cache: () => client.getQueryData<IssueCache>(queryKeys.issues(projectPath)),
      createIssue: (input) => create(input),
      updateIssue: (input) => update(input),
      setStatus: (change) => status(change),
      setBoardOrder,
      readEpicOrder: (epicId) => readEpicOrder(projectPath, epicId),
      writeEpicOrder: (epicId, order) => writeEpicOrder(projectPath, epicId, order),
    }),
    [client, projectPath, create, update, status, setBoardOrder],
  );
}
