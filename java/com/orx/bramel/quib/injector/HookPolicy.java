package com.orx.bramel.quib.injector;

import java.security.CodeSource;
import java.security.Permission;
import java.security.PermissionCollection;
import java.security.Policy;
import java.security.ProtectionDomain;

/**
 * Under a SecurityManager: the classes of the jar that holds the default
 * hook (quib's own) hold every permission, as the JDK's own agent classes do,
 * so that the hook starts and its frames never narrow what an agent's code
 * may do; every other question goes to the policy that was in force. The
 * engine installs it, from native code, before the hook is created.
 */
final class HookPolicy extends Policy {
    private final Policy policy;
    private final CodeSource quib;

    HookPolicy(Policy policy, CodeSource quib) {
        this.policy = policy;
        this.quib = quib;
    }

    @Override
    public boolean implies(ProtectionDomain domain, Permission permission) {
        if (domain != null && quib.equals(domain.getCodeSource())) {
            return true;
        }
        return policy != null && policy.implies(domain, permission);
    }

    @Override
    public PermissionCollection getPermissions(ProtectionDomain domain) {
        return policy != null ? policy.getPermissions(domain) : Policy.UNSUPPORTED_EMPTY_COLLECTION;
    }

    @Override
    public PermissionCollection getPermissions(CodeSource codeSource) {
        return policy != null ? policy.getPermissions(codeSource) : Policy.UNSUPPORTED_EMPTY_COLLECTION;
    }

    @Override
    public void refresh() {
        if (policy != null) {
            policy.refresh();
        }
    }
}
